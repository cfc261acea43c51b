#include "driver/store/SqliteReceiptStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "driver/store/IdList.h"
#include "driver/store/RecipientDigest.h"
#include "driver/store/SqliteCheckpointer.h"
#include "driver/store/SqliteInbox.h"

namespace tavro::driver::store {
namespace {

// One row per part, so that a receipt finds its message through the primary key alone and a
// message of one part costs one insert and one delete. The message's own columns repeat in
// the rows of its other parts. The key leads the primary key: it tells rows apart at once,
// where the link is the same in nearly every row and a search would compare it first each time.
constexpr const char* kColumns =
    " link TEXT NOT NULL,"     // LinkKey: server, port, system id
    " key TEXT NOT NULL,"      // the part's id, normalised
    " message TEXT NOT NULL,"  // the entry's own key
    " part INTEGER NOT NULL,"  // which part, from 0
    " ids TEXT NOT NULL,"      // every part's id as the SMSC wrote it (IdList)
    " sms_id TEXT NOT NULL,"   // the SMS ID its reports name
    " owner TEXT NOT NULL,"    // the driver instance that may raise them
    " states TEXT NOT NULL,"   // a digit per part: 0 none, 1 enroute, 2 delivered, 3 failed
    " transmitted INTEGER NOT NULL,"
    " expires INTEGER NOT NULL,"              // seconds since the epoch
    " recipient INTEGER NOT NULL DEFAULT 0,"  // RecipientDigest's 64 bits; 0 in rows written before it
    " PRIMARY KEY (key, link, message, part)"
    ") WITHOUT ROWID";
// Files written before the key led the primary key have the same table with the link first:
// their rows move to the new order once, when such a file is opened. The columns are the same,
// so the format (user_version) stays, and drivers of either kind read and write either table.
std::string MigrateSql() {
  return std::string(
             "DROP TABLE IF EXISTS receipts_by_key;"
             "CREATE TABLE receipts_by_key (") +
         kColumns +
         ";INSERT INTO receipts_by_key (link, key, message, part, ids, sms_id, owner, states, transmitted, expires)"
         " SELECT link, key, message, part, ids, sms_id, owner, states, transmitted, expires FROM receipts;"
         "DROP TABLE receipts;"
         "ALTER TABLE receipts_by_key RENAME TO receipts";
}
constexpr int kSchemaVersion = 1;

constexpr const char* kPut =
    "INSERT OR REPLACE INTO receipts"
    " (link, key, message, part, ids, sms_id, owner, states, transmitted, expires, recipient)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
constexpr const char* kUpdate =
    "UPDATE receipts SET states = ?5, transmitted = ?6 WHERE link = ?1 AND key = ?2 AND message = ?3 AND part = ?4";
constexpr const char* kRemove = "DELETE FROM receipts WHERE link = ?1 AND key = ?2 AND message = ?3 AND part = ?4";
constexpr const char* kFind =
    "SELECT key, message, part, ids, sms_id, owner, states, transmitted, expires, recipient FROM receipts"
    " WHERE link = ?1 AND key IN (?2, ?3, ?4)";
constexpr const char* kSweep = "DELETE FROM receipts WHERE expires <= ?1";
constexpr const char* kDeliver = "INSERT INTO inbox (owner, link, report, expires) VALUES (?1, ?2, ?3, ?4)";
constexpr const char* kAck = "DELETE FROM inbox WHERE id = ?1 AND owner = ?2";
constexpr const char* kExpiredByLink = "SELECT link, COUNT(*) FROM inbox WHERE expires <= ?1 GROUP BY link";
constexpr const char* kDropExpired = "DELETE FROM inbox WHERE expires <= ?1";
constexpr const char* kCountExpired =
    "INSERT INTO expired_reports (link, count) VALUES (?1, ?2)"
    " ON CONFLICT (link) DO UPDATE SET count = count + excluded.count";
constexpr const char* kReadExpired = "SELECT count FROM expired_reports WHERE link = ?1";
constexpr std::size_t kFindKeys = 3;

// Whether the table's primary key starts with the link, as it did before (see MigrateSql).
bool LinkLeads(sqlite3* db, bool& leads) {
  leads = false;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT pk FROM pragma_table_info('receipts') WHERE name = 'link'", -1, &s, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(s);
    return false;
  }
  const int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) leads = sqlite3_column_int(s, 0) == 1;
  sqlite3_finalize(s);
  return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

// The text stays put until the statement has been stepped and reset, so SQLite need not copy it.
void Text(sqlite3_stmt* s, int index, std::string_view text) {
  sqlite3_bind_text(s, index, text.data() != nullptr ? text.data() : "", static_cast<int>(text.size()), SQLITE_STATIC);
}

std::string Column(sqlite3_stmt* s, int index) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, index));
  return text != nullptr ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, index))) : std::string();
}

// Makes the folders up to the file's, each readable by its user only when it is new.
bool MakeParents(const std::string& path, std::string& error) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string dir = path.substr(0, slash);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      error = "cannot make the folder " + dir + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace

SqliteReceiptStore::SqliteReceiptStore(std::string path, SqliteOptions options)
    : path_(std::move(path)), options_(options) {}

SqliteReceiptStore::~SqliteReceiptStore() { Close(); }

std::string SqliteReceiptStore::Describe() const { return "the SQLite file " + path_; }

void SqliteReceiptStore::Close() {
  if (db_ != nullptr) sqlite3_wal_hook(db_, nullptr, nullptr);
  checkpointer_.reset();
  for (sqlite3_stmt** s : {&put_, &update_, &remove_, &find_, &sweep_, &deliver_, &ack_, &expiredByLink_, &dropExpired_,
                           &countExpired_, &readExpired_}) {
    sqlite3_finalize(*s);
    *s = nullptr;
  }
  sqlite3_close(db_);
  db_ = nullptr;
}

bool SqliteReceiptStore::Fail(const std::string& doing) {
  error_ = doing + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
  full_ = db_ != nullptr && (sqlite3_extended_errcode(db_) & 0xff) == SQLITE_FULL;
  if (full_) error_ += "; make room on its disk and the store is used again by itself";
  return false;
}

bool SqliteReceiptStore::ReclaimWal() {
  if (checkpointer_) checkpointer_->Measure();
  // TRUNCATE waits for other processes' writers and readers: a moment, not the usual while.
  sqlite3_busy_timeout(db_, 1000);
  int frames = 0, copied = 0;
  const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &frames, &copied);
  sqlite3_busy_timeout(db_, 5000);
  return rc == SQLITE_OK;
}

int SqliteReceiptStore::OnCommit(void* self, sqlite3*, const char*, int frames) {
  static_cast<SqliteReceiptStore*>(self)->checkpointer_->Committed(frames);
  return SQLITE_OK;
}

bool SqliteReceiptStore::Exec(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK || Fail("cannot use " + path_);
}

bool SqliteReceiptStore::SwitchToWal() {
  // Processes that open a new file at once each switch it to WAL mode; SQLite refuses that
  // switch to all but one with SQLITE_BUSY at once, without its busy wait (it would deadlock
  // waiting), so the others try again until the first has made it, for the busy wait's time.
  using std::chrono::steady_clock;
  const auto giveUp = steady_clock::now() + std::chrono::seconds(5);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    sqlite3_stmt* mode = nullptr;
    int rc = sqlite3_prepare_v2(db_, "PRAGMA journal_mode=WAL", -1, &mode, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(mode);
    const bool wal = rc == SQLITE_ROW && Column(mode, 0) == "wal";
    sqlite3_finalize(mode);
    if (wal) return true;
    if ((rc & 0xff) != SQLITE_BUSY || steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

bool SqliteReceiptStore::Open() {
  Close();
  error_.clear();
  if (path_.empty()) {
    error_ = "no folder for the receipt file is known (neither XDG_STATE_HOME nor HOME is set)";
    return false;
  }
  if (!MakeParents(path_, error_)) return false;
  // Created here rather than by SQLite, so that it is the user's alone from the start; SQLite
  // gives its -wal and -shm files the same mode.
  const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    error_ = "cannot open " + path_ + ": " + std::strerror(errno);
    return false;
  }
  ::close(fd);
  if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    Fail("cannot open " + path_);
    Close();
    return false;
  }
  sqlite3_extended_result_codes(db_, 1);
  // Other processes of the user may write the same file; a writer waits for them a while.
  sqlite3_busy_timeout(db_, 5000);

  if (!SwitchToWal()) {
    Fail(path_ + " is not a receipt store this driver can use (it cannot be switched to WAL mode)");
    Close();
    return false;
  }
  // Checkpoints are the checkpointer's, never a commit's. A WAL left behind, long or filling
  // the disk, goes into the file now, so that its room is free again; where another process
  // holds it, it stays for later.
  if (!Exec("PRAGMA wal_autocheckpoint=0")) {
    Close();
    return false;
  }
  struct stat walFile {};
  if (::stat((path_ + "-wal").c_str(), &walFile) == 0 && walFile.st_size > 0) ReclaimWal();
  sqlite3_stmt* version = nullptr;
  int found = -1;
  if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &version, nullptr) == SQLITE_OK &&
      sqlite3_step(version) == SQLITE_ROW) {
    found = sqlite3_column_int(version, 0);
  }
  sqlite3_finalize(version);
  if (found > kSchemaVersion) {
    error_ = path_ + " was written by a newer version of tavroclient (format " + std::to_string(found) + ")";
    Close();
    return false;
  }
  // The WAL is cut back to its limit whenever it starts again (after a long sweep, say).
  const char* synchronous = options_.sync == SqliteOptions::Sync::Full ? "FULL" : "NORMAL";
  if (found < 0 || !Exec((std::string("PRAGMA synchronous=") + synchronous).c_str()) ||
      !Exec(("PRAGMA journal_size_limit=" + std::to_string(options_.walLimit)).c_str()) ||
      !Exec("PRAGMA cache_size=-256") ||
      !Exec((std::string("CREATE TABLE IF NOT EXISTS receipts (") + kColumns).c_str()) || !Exec(kSqliteInboxSchema) ||
      !Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str()) || !MigrateKeyOrder() ||
      !PrepareRecipients()) {
    if (error_.empty()) Fail(path_ + " is not a receipt store");
    Close();
    return false;
  }
  const std::pair<sqlite3_stmt**, const char*> statements[] = {
      {&put_, kPut},
      {&update_, kUpdate},
      {&remove_, kRemove},
      {&find_, kFind},
      {&sweep_, kSweep},
      {&deliver_, kDeliver},
      {&ack_, kAck},
      {&expiredByLink_, kExpiredByLink},
      {&dropExpired_, kDropExpired},
      {&countExpired_, kCountExpired},
      {&readExpired_, kReadExpired},
  };
  for (const auto& [statement, sql] : statements) {
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, statement, nullptr) != SQLITE_OK) {
      Fail("cannot use " + path_);
      Close();
      return false;
    }
  }
  int pageSize = 4096;
  sqlite3_stmt* size = nullptr;
  if (sqlite3_prepare_v2(db_, "PRAGMA page_size", -1, &size, nullptr) == SQLITE_OK &&
      sqlite3_step(size) == SQLITE_ROW) {
    pageSize = sqlite3_column_int(size, 0);
  }
  sqlite3_finalize(size);
  checkpointer_ = std::make_unique<SqliteCheckpointer>(path_, options_.walLimit, synchronous);
  if (!checkpointer_->Start(static_cast<std::uint32_t>(pageSize), error_)) {
    Close();
    return false;
  }
  sqlite3_wal_hook(db_, &SqliteReceiptStore::OnCommit, this);
  return true;
}

bool SqliteReceiptStore::PrepareRecipients() {
  // Files of drivers before get the column (their drivers go on writing rows without it, which
  // then match a receipt from any address) and the key, in one transaction: another process
  // may be at the same just now.
  if (!Exec("BEGIN IMMEDIATE")) return false;
  bool ok = true;
  sqlite3_stmt* s = nullptr;
  ok = sqlite3_prepare_v2(db_, "SELECT 1 FROM pragma_table_info('receipts') WHERE name = 'recipient'", -1, &s,
                          nullptr) == SQLITE_OK;
  int rc = ok ? sqlite3_step(s) : SQLITE_ERROR;
  sqlite3_finalize(s);
  ok = ok && (rc == SQLITE_ROW || rc == SQLITE_DONE);
  if (ok && rc == SQLITE_DONE) ok = Exec("ALTER TABLE receipts ADD COLUMN recipient INTEGER NOT NULL DEFAULT 0");
  ok = ok && Exec("CREATE TABLE IF NOT EXISTS receipt_keys (name TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID");
  const std::string key = NewRecipientKey();
  s = nullptr;
  if (ok && sqlite3_prepare_v2(db_, "INSERT OR IGNORE INTO receipt_keys (name, value) VALUES ('recipient', ?1)", -1, &s,
                               nullptr) == SQLITE_OK) {
    Text(s, 1, key);
    ok = sqlite3_step(s) == SQLITE_DONE;
  } else {
    ok = false;
  }
  sqlite3_finalize(s);
  s = nullptr;
  recipientKey_.clear();
  if (ok &&
      sqlite3_prepare_v2(db_, "SELECT value FROM receipt_keys WHERE name = 'recipient'", -1, &s, nullptr) ==
          SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW) {
    recipientKey_ = Column(s, 0);
  }
  sqlite3_finalize(s);
  ok = ok && !recipientKey_.empty();
  if (!ok || !Exec("COMMIT")) {
    if (error_.empty()) Fail("cannot use " + path_);
    const std::string error = error_;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    error_ = error;
    return false;
  }
  return true;
}

bool SqliteReceiptStore::MigrateKeyOrder() {
  bool leads = false;
  if (!LinkLeads(db_, leads)) return Fail("cannot read " + path_);
  if (!leads) return true;
  // Another process may be at the same just now: the first one's transaction does it.
  if (!Exec("BEGIN IMMEDIATE")) return false;
  if (!LinkLeads(db_, leads) || (leads && !Exec(MigrateSql().c_str())) || !Exec("COMMIT")) {
    if (error_.empty()) Fail("cannot read " + path_);
    const std::string error = error_;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    error_ = error;
    return false;
  }
  return true;
}

bool SqliteReceiptStore::Step(sqlite3_stmt* statement, const char* doing) {
  // Every statement stepped here has all its parameters bound each time: none needs clearing.
  const int rc = sqlite3_step(statement);
  sqlite3_reset(statement);
  return rc == SQLITE_DONE || Fail(std::string("cannot ") + doing + " " + path_);
}

bool SqliteReceiptStore::WriteOne(const StoreOp& op) {
  if (const auto* put = std::get_if<PutMessage>(&op)) {
    const StoredMessage& m = put->message;
    const std::string ids = JoinIds(m.parts);
    const std::string states = StatesText(m.parts);
    for (std::size_t i = 0; i < m.parts.size(); ++i) {
      Text(put_, 1, m.link);
      Text(put_, 2, m.parts[i].key);
      Text(put_, 3, m.message);
      sqlite3_bind_int64(put_, 4, static_cast<sqlite3_int64>(i));
      Text(put_, 5, ids);
      Text(put_, 6, m.smsId);
      Text(put_, 7, m.owner);
      Text(put_, 8, states);
      sqlite3_bind_int(put_, 9, m.transmittedReported ? 1 : 0);
      sqlite3_bind_int64(put_, 10, m.expires);
      sqlite3_bind_int64(put_, 11, static_cast<sqlite3_int64>(m.recipient));
      if (!Step(put_, "write to")) return false;
    }
    return true;
  }
  if (const auto* update = std::get_if<UpdateMessage>(&op)) {
    for (std::size_t i = 0; i < update->keys.size(); ++i) {
      Text(update_, 1, update->link);
      Text(update_, 2, update->keys[i]);
      Text(update_, 3, update->message);
      sqlite3_bind_int64(update_, 4, static_cast<sqlite3_int64>(i));
      Text(update_, 5, update->states);
      sqlite3_bind_int(update_, 6, update->transmittedReported ? 1 : 0);
      if (!Step(update_, "write to")) return false;
    }
    return true;
  }
  if (const auto* remove = std::get_if<RemoveMessage>(&op)) {
    for (std::size_t i = 0; i < remove->keys.size(); ++i) {
      Text(remove_, 1, remove->link);
      Text(remove_, 2, remove->keys[i]);
      Text(remove_, 3, remove->message);
      sqlite3_bind_int64(remove_, 4, static_cast<sqlite3_int64>(i));
      if (!Step(remove_, "write to")) return false;
    }
    return true;
  }
  const auto& ack = std::get<AckReport>(op);
  sqlite3_int64 id = 0;
  if (std::from_chars(ack.id.data(), ack.id.data() + ack.id.size(), id).ec != std::errc()) return true;  // none of ours
  sqlite3_bind_int64(ack_, 1, id);
  Text(ack_, 2, ack.owner);
  return Step(ack_, "write to");
}

bool SqliteReceiptStore::Deliver(std::span<const InboxPut> puts) {
  if (db_ == nullptr) return Fail("cannot write to " + path_);
  checkpointer_->WaitForRoom();
  const auto gate = checkpointer_->Gate();
  for (int attempt = 0;; ++attempt) {
    full_ = false;
    bool ok = Exec("BEGIN IMMEDIATE");
    for (std::size_t i = 0; ok && i < puts.size(); ++i) {
      Text(deliver_, 1, puts[i].owner);
      Text(deliver_, 2, puts[i].link);
      Text(deliver_, 3, puts[i].report);
      sqlite3_bind_int64(deliver_, 4, puts[i].expires);
      ok = Step(deliver_, "write to");
    }
    if (ok && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    if (ok) Fail("cannot write to " + path_);
    const std::string error = error_;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    error_ = error;
    // The WAL may be what fills the disk: once it is in the file, its room is free again.
    if (attempt > 0 || !full_ || !ReclaimWal()) return false;
  }
}

std::unique_ptr<InboxSource> SqliteReceiptStore::OpenInboxSource() const {
  return std::make_unique<SqliteInboxSource>(path_);
}

bool SqliteReceiptStore::Write(std::span<const StoreOp> ops) {
  if (db_ == nullptr) return Fail("cannot write to " + path_);
  checkpointer_->WaitForRoom();
  const auto gate = checkpointer_->Gate();
  if (WriteAll(ops)) return true;
  // The WAL may be what fills the disk: once it is in the file, its room is free again.
  return full_ && ReclaimWal() && WriteAll(ops);
}

bool SqliteReceiptStore::WriteAll(std::span<const StoreOp> ops) {
  full_ = false;
  if (!Exec("BEGIN IMMEDIATE")) return false;
  for (const StoreOp& op : ops) {
    if (!WriteOne(op)) {
      const std::string error = error_;
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      error_ = error;
      return false;
    }
  }
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    Fail("cannot write to " + path_);
    const std::string error = error_;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    error_ = error;
    return false;
  }
  return true;
}

bool SqliteReceiptStore::Find(const std::string& link, std::span<const std::string> keys, std::vector<Found>& found) {
  found.clear();
  if (db_ == nullptr) return Fail("cannot read " + path_);
  for (std::size_t first = 0; first < keys.size(); first += kFindKeys) {
    Text(find_, 1, link);
    for (std::size_t k = 0; k < kFindKeys; ++k) {
      if (first + k < keys.size()) Text(find_, static_cast<int>(2 + k), keys[first + k]);
    }
    int rc;
    while ((rc = sqlite3_step(find_)) == SQLITE_ROW) {
      Found f;
      const std::string key = Column(find_, 0);
      f.message.message = Column(find_, 1);
      f.part = static_cast<std::size_t>(sqlite3_column_int64(find_, 2));
      f.message.link = link;
      f.message.smsId = Column(find_, 4);
      f.message.owner = Column(find_, 5);
      f.message.transmittedReported = sqlite3_column_int(find_, 7) != 0;
      f.message.expires = sqlite3_column_int64(find_, 8);
      f.message.recipient = static_cast<std::uint64_t>(sqlite3_column_int64(find_, 9));
      // A row that does not read back whole is skipped rather than reported wrongly.
      if (!SplitIds(Column(find_, 3), f.message.parts) || f.part >= f.message.parts.size() ||
          !ReadStates(Column(find_, 6), f.message.parts)) {
        continue;
      }
      for (std::size_t k = first; k < keys.size() && k < first + kFindKeys; ++k) {
        if (keys[k] == key) f.keyIndex = k;
      }
      found.push_back(std::move(f));
    }
    sqlite3_reset(find_);
    sqlite3_clear_bindings(find_);
    if (rc != SQLITE_DONE) return Fail("cannot read " + path_);
  }
  return true;
}

bool SqliteReceiptStore::Sweep(std::int64_t now) {
  if (db_ == nullptr) return Fail("cannot write to " + path_);
  const auto gate = checkpointer_->Gate();
  for (int attempt = 0;; ++attempt) {
    full_ = false;
    sqlite3_bind_int64(sweep_, 1, now);
    if (Step(sweep_, "clean up")) return true;
    if (attempt > 0 || !full_ || !ReclaimWal()) return false;
  }
}

bool SqliteReceiptStore::SweepInboxes(std::int64_t now) {
  if (db_ == nullptr) return Fail("cannot write to " + path_);
  const auto gate = checkpointer_->Gate();
  full_ = false;
  if (!Exec("BEGIN IMMEDIATE")) return false;
  std::vector<std::pair<std::string, sqlite3_int64>> expired;
  sqlite3_bind_int64(expiredByLink_, 1, now);
  int rc;
  while ((rc = sqlite3_step(expiredByLink_)) == SQLITE_ROW) {
    expired.emplace_back(Column(expiredByLink_, 0), sqlite3_column_int64(expiredByLink_, 1));
  }
  sqlite3_reset(expiredByLink_);
  bool ok = rc == SQLITE_DONE || Fail("cannot read " + path_);
  for (std::size_t i = 0; ok && i < expired.size(); ++i) {
    Text(countExpired_, 1, expired[i].first);
    sqlite3_bind_int64(countExpired_, 2, expired[i].second);
    ok = Step(countExpired_, "write to");
  }
  if (ok && !expired.empty()) {
    sqlite3_bind_int64(dropExpired_, 1, now);
    ok = Step(dropExpired_, "clean up");
  }
  if (ok && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  if (ok) Fail("cannot write to " + path_);
  const std::string error = error_;
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  error_ = error;
  return false;
}

bool SqliteReceiptStore::ExpiredReports(const std::string& link, std::uint64_t& count) {
  count = 0;
  if (db_ == nullptr) return Fail("cannot read " + path_);
  Text(readExpired_, 1, link);
  const int rc = sqlite3_step(readExpired_);
  if (rc == SQLITE_ROW) count = static_cast<std::uint64_t>(sqlite3_column_int64(readExpired_, 0));
  sqlite3_reset(readExpired_);
  return rc == SQLITE_ROW || rc == SQLITE_DONE || Fail("cannot read " + path_);
}

std::string DefaultReceiptFile() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/tavroclient/receipts.sqlite";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/tavroclient/receipts.sqlite";
  return {};
}

}  // namespace tavro::driver::store
