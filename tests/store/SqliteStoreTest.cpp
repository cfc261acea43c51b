// The SQLite backend's own duties: the file and its mode, expiry, and the ways a file fails.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "StoredMessages.h"
#include "TempDir.h"
#include "driver/store/SqliteReceiptStore.h"
#include "smpp/Receipt.h"

namespace tavro::driver::store {
namespace {

std::size_t Count(SqliteReceiptStore& store, const std::string& key) {
  std::vector<Found> found;
  EXPECT_TRUE(store.Find("link", std::vector<std::string>{key}, found)) << store.Error();
  return found.size();
}

mode_t Mode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(SqliteStore, TheFileIsTheUsersAloneInWalModeAndOldEntriesGo) {
  test::TempDir dir;
  const std::string path = dir / "state/tavroclient/receipts.sqlite";
  SqliteReceiptStore store(path);
  ASSERT_TRUE(store.Open()) << store.Error();
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(Mode(dir / "state/tavroclient"), 0700u);
  ASSERT_TRUE(store.Write(std::vector<StoreOp>{PutMessage{TestMessage("old", {"aa"}, 1000)},
                                               PutMessage{TestMessage("new", {"bb"}, 3000)}}));
  EXPECT_EQ(Mode(path + "-wal"), 0600u);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "wal");
  sqlite3_finalize(s);
  sqlite3_close(db);

  ASSERT_TRUE(store.Sweep(2000)) << store.Error();
  EXPECT_EQ(Count(store, "aa"), 0u);
  EXPECT_EQ(Count(store, "bb"), 1u);
}

// Programs started together open a new file together: the switch to WAL mode that each makes
// is refused with "database is locked" to all but one, without SQLite's busy wait, so a
// program must try it again rather than take the file for one it cannot use.
TEST(SqliteStore, ProcessesThatOpenANewFileAtOnceAllGetTheStore) {
  constexpr int kRounds = 20;
  constexpr int kProcesses = 6;
  int failed = 0;
  for (int round = 0; round < kRounds; ++round) {
    test::TempDir dir;
    const std::string path = dir / "receipts.sqlite";
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        SqliteReceiptStore store(path);
        const bool opened = store.Open();
        if (!opened) std::fprintf(stderr, "%s\n", store.Error().c_str());
        _exit(opened ? 0 : 1);
      }
      children.push_back(child);
    }
    for (const pid_t child : children) {
      int status = 0;
      waitpid(child, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
  }
  EXPECT_EQ(failed, 0) << "of " << kRounds * kProcesses << " opens";
}

TEST(SqliteStore, AFileThatCannotServeSaysWhyAndIsLeftAsItWas) {
  test::TempDir dir;
  std::ofstream(dir / "a-file") << "x";
  std::ofstream(dir / "garbage.sqlite") << std::string(8192, 'G');
  {
    SqliteReceiptStore newer(dir / "newer.sqlite");
    ASSERT_TRUE(newer.Open()) << newer.Error();
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "newer.sqlite").c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  const std::string readOnly = dir / "read-only";
  mkdir(readOnly.c_str(), 0500);

  const struct {
    const char* name;
    std::string path;
    const char* says;
  } cases[] = {
      {"file in the way of a folder", dir / "a-file/receipts.sqlite", "Not a directory"},
      {"a folder, not a file", dir.Path(), "cannot open"},
      {"no database", dir / "garbage.sqlite", "not a database"},
      {"newer format", dir / "newer.sqlite", "newer version"},
      {"no write permission", readOnly + "/receipts.sqlite", "Permission denied"},
  };
  for (const auto& c : cases) {
    if (geteuid() == 0 && std::string(c.name) == "no write permission") continue;  // root may write anyway
    SqliteReceiptStore store(c.path);
    EXPECT_FALSE(store.Open()) << c.name;
    EXPECT_NE(store.Error().find(c.says), std::string::npos) << c.name << ": " << store.Error();
    EXPECT_FALSE(store.Write(std::vector<StoreOp>{PutMessage{TestMessage("m", {"aa"}, 3000)}})) << c.name;
  }
  std::ifstream in(dir / "garbage.sqlite");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(8192, 'G'));
}

TEST(SqliteStore, ADiskThatFillsUpFailsTheWriteWholeAndLeavesWhatWasThere) {
  test::TempDir dir;
  SqliteReceiptStore store(dir / "receipts.sqlite");
  ASSERT_TRUE(store.Open()) << store.Error();
  ASSERT_TRUE(store.Write(std::vector<StoreOp>{PutMessage{TestMessage("kept", {"aa"}, 4'000'000'000)}}));

  // A file size limit stands in for a full disk: writes beyond it fail with EFBIG.
  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = 256 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::vector<StoreOp> big;
  for (int i = 0; i < 5000; ++i)
    big.push_back(PutMessage{TestMessage("m" + std::to_string(i), {std::string(60, 'f') + std::to_string(i)})});
  const bool wrote = store.Write(big);
  const std::string error = store.Error();
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(wrote);
  EXPECT_NE(error.find("cannot write to"), std::string::npos) << error;
  EXPECT_EQ(Count(store, std::string(60, 'f') + "1"), 0u);  // nothing of the failed transaction
  EXPECT_EQ(Count(store, "aa"), 1u);
  EXPECT_TRUE(store.Write(std::vector<StoreOp>{PutMessage{TestMessage("later", {"bb"}, 4'000'000'000)}}))
      << store.Error();
}

TEST(SqliteStore, TheWalStaysUnderItsLimitThoughTheWritesNeverPause) {
  // Checkpoints that only ever run beside the writes never find the WAL copied whole, and it
  // grows without end; this limit is small so that the test passes it many times over.
  test::TempDir dir;
  const std::string path = dir / "receipts.sqlite";
  SqliteOptions options;
  options.walLimit = 1024 * 1024;
  SqliteReceiptStore store(path, options);
  ASSERT_TRUE(store.Open()) << store.Error();
  ASSERT_TRUE(store.Write(std::vector<StoreOp>{PutMessage{TestMessage("kept", {"aa"})}}));
  off_t largest = 0;
  const auto measure = [&] {
    struct stat st {};
    if (stat((path + "-wal").c_str(), &st) == 0) largest = std::max(largest, st.st_size);
  };
  // About 30 MiB through the WAL.
  EXPECT_EQ(Churn(store, "m", 400, measure), "");
  EXPECT_LE(largest, static_cast<off_t>(options.walLimit));
  EXPECT_GT(largest, static_cast<off_t>(options.walLimit / 8));  // it was written to, and started again
  EXPECT_EQ(Count(store, "aa"), 1u);
  EXPECT_EQ(Count(store, "m399-id-49"), 0u);

  // Another process reading an older state of the file keeps the WAL from starting again: it
  // grows while that lasts, and is held to its limit again once the reader is gone.
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &reader), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM receipts", nullptr, nullptr, nullptr), SQLITE_OK);
  largest = 0;
  EXPECT_EQ(Churn(store, "held", 100, measure), "");
  EXPECT_GT(largest, static_cast<off_t>(options.walLimit));
  ASSERT_EQ(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(reader);
  // The next checkpoint, once the WAL has grown by as much again, starts it again, and the
  // next commit cuts its file back. The checkpointer runs on its own thread, which a loaded
  // machine may keep waiting: the bound is a time, not a count of commits.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  off_t size = largest;
  for (int round = 0; size > static_cast<off_t>(options.walLimit) && std::chrono::steady_clock::now() < giveUp;
       ++round) {
    ASSERT_EQ(Churn(store, "freed" + std::to_string(round) + "-", 1), "");
    struct stat st {};
    size = stat((path + "-wal").c_str(), &st) == 0 ? st.st_size : 0;
  }
  EXPECT_LE(size, static_cast<off_t>(options.walLimit)) << "the WAL was not started again after its reader left";
  largest = 0;
  EXPECT_EQ(Churn(store, "after", 300, measure), "");
  EXPECT_LE(largest, static_cast<off_t>(options.walLimit));
}

int PrimaryKeyPosition(const std::string& path, const char* column) {
  sqlite3* db = nullptr;
  int position = -1;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT pk FROM pragma_table_info('receipts') WHERE name = ?1", -1, &s, nullptr) ==
          SQLITE_OK) {
    sqlite3_bind_text(s, 1, column, -1, SQLITE_STATIC);
    if (sqlite3_step(s) == SQLITE_ROW) position = sqlite3_column_int(s, 0);
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return position;
}

TEST(SqliteStore, AFileWithTheLinkFirstInItsKeyIsTakenOverWithEveryEntry) {
  // A file as drivers wrote it before the part's key led the primary key, with an entry of two
  // parts in it.
  test::TempDir dir;
  const std::string path = dir / "receipts.sqlite";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const char* sql =
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE receipts (link TEXT NOT NULL, key TEXT NOT NULL, message TEXT NOT NULL, part INTEGER NOT NULL,"
        " ids TEXT NOT NULL, sms_id TEXT NOT NULL, owner TEXT NOT NULL, states TEXT NOT NULL,"
        " transmitted INTEGER NOT NULL, expires INTEGER NOT NULL, PRIMARY KEY (link, key, message, part)) WITHOUT "
        "ROWID;"
        "PRAGMA user_version=1;"
        "INSERT INTO receipts VALUES ('link', 'aa', 'm1', 0, '2:AA,4:00bb', 'sms-m1', 'owner-1', '20', 1, 4000000000);"
        "INSERT INTO receipts VALUES ('link', 'bb', 'm1', 1, '2:AA,4:00bb', 'sms-m1', 'owner-1', '20', 1, 4000000000);";
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  ASSERT_EQ(PrimaryKeyPosition(path, "link"), 1);

  for (int opening = 0; opening < 2; ++opening) {  // the second finds nothing more to do
    SqliteReceiptStore store(path);
    ASSERT_TRUE(store.Open()) << store.Error();
    EXPECT_EQ(PrimaryKeyPosition(path, "key"), 1);
    EXPECT_EQ(PrimaryKeyPosition(path, "link"), 2);
    std::vector<Found> found;
    ASSERT_TRUE(store.Find("link", std::vector<std::string>{"bb"}, found)) << store.Error();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].part, 1u);
    EXPECT_EQ(found[0].message.smsId, "sms-m1");
    EXPECT_EQ(found[0].message.owner, "owner-1");
    EXPECT_TRUE(found[0].message.transmittedReported);
    ASSERT_EQ(found[0].message.parts.size(), 2u);
    EXPECT_EQ(found[0].message.parts[0].id, "AA");
    EXPECT_EQ(found[0].message.parts[1].id, "00bb");
    EXPECT_EQ(StatesText(found[0].message.parts), "20");
  }

  // What a driver of before writes (the columns by name) still goes into the same table.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db,
                         "INSERT OR REPLACE INTO receipts (link, key, message, part, ids, sms_id, owner, states,"
                         " transmitted, expires) VALUES ('link', 'cc', 'm2', 0, '2:cc', 'sms-m2', 'owner-1', '0', 0,"
                         " 4000000000);"
                         "DELETE FROM receipts WHERE link = 'link' AND key = 'aa' AND message = 'm1' AND part = 0",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
  SqliteReceiptStore store(path);
  ASSERT_TRUE(store.Open()) << store.Error();
  EXPECT_EQ(Count(store, "cc"), 1u);
  EXPECT_EQ(Count(store, "aa"), 0u);
  EXPECT_EQ(Count(store, "bb"), 1u);
}

TEST(SqliteStore, TheDefaultFileFollowsXdgStateHome) {
  const char* savedState = std::getenv("XDG_STATE_HOME");
  const std::string state = savedState ? savedState : "";
  const char* savedHome = std::getenv("HOME");
  const std::string home = savedHome ? savedHome : "";
  setenv("XDG_STATE_HOME", "/x/state", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(DefaultReceiptFile(), "/x/state/tavroclient/receipts.sqlite");
  setenv("XDG_STATE_HOME", "relative/state", 1);  // not absolute: to be ignored
  EXPECT_EQ(DefaultReceiptFile(), "/home/u/.local/state/tavroclient/receipts.sqlite");
  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(DefaultReceiptFile(), "/home/u/.local/state/tavroclient/receipts.sqlite");
  unsetenv("HOME");
  EXPECT_EQ(DefaultReceiptFile(), "");
  if (savedState) setenv("XDG_STATE_HOME", state.c_str(), 1);
  if (savedHome) setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace tavro::driver::store
