// What both backends must do alike, against a real SQLite file and a real redis-server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "StoredMessages.h"
#include "TempDir.h"
#include "driver/store/RedisReceiptStore.h"
#include "driver/store/SqliteReceiptStore.h"
#include "smpp/Receipt.h"
#include "tests/support/RedisServer.h"

namespace tavro::driver::store {
namespace {

std::vector<Found> FindKeys(ReceiptStore& store, const std::string& link, std::vector<std::string> keys) {
  std::vector<Found> found;
  EXPECT_TRUE(store.Find(link, keys, found)) << store.Error();
  return found;
}

struct Backend {
  const char* name;
  std::function<std::unique_ptr<ReceiptStore>(test::TempDir&, std::unique_ptr<test::RedisServer>&)> make;
};

const Backend kBackends[] = {
    {"sqlite",
     [](test::TempDir& dir, std::unique_ptr<test::RedisServer>&) -> std::unique_ptr<ReceiptStore> {
       return std::make_unique<SqliteReceiptStore>(dir / "state/receipts.sqlite");
     }},
    {"redis",
     [](test::TempDir&, std::unique_ptr<test::RedisServer>& redis) -> std::unique_ptr<ReceiptStore> {
       if (!redis) redis = std::make_unique<test::RedisServer>();
       RedisAddress address;
       address.host = "127.0.0.1";
       address.port = redis->Port();
       address.db = 3;
       return std::make_unique<RedisReceiptStore>(address);
     }},
};

class StoreBackendTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    store_ = GetParam().make(dir_, redis_);
    ASSERT_TRUE(store_->Open()) << store_->Error();
  }
  test::TempDir dir_;
  std::unique_ptr<test::RedisServer> redis_;
  std::unique_ptr<ReceiptStore> store_;
};

TEST_P(StoreBackendTest, WhatIsPutIsFoundWholeUnderEachPartsKeyOnItsLinkOnly) {
  // Ids that would break a store that pastes them into its commands or joins them loosely.
  const StoredMessage long3 =
      TestMessage("m1", {"0001F3A0", "x'); DROP TABLE receipts;--", "a,b:c\nd"}, 4'000'000'000, "link-a");
  const StoredMessage other =
      TestMessage("m2", {"1f3a0"}, 4'000'000'000, "link-a");  // the same key as long3's first part
  ASSERT_TRUE(store_->Write(std::vector<StoreOp>{PutMessage{long3}, PutMessage{other}})) << store_->Error();

  auto found = FindKeys(*store_, "link-a", {"nothing", long3.parts[1].key});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].message, long3);
  EXPECT_EQ(found[0].part, 1u);
  EXPECT_EQ(found[0].keyIndex, 1u);

  found = FindKeys(*store_, "link-a", {"1f3a0"});
  ASSERT_EQ(found.size(), 2u);
  for (const Found& f : found) {
    EXPECT_EQ(f.part, 0u);
    EXPECT_EQ(f.message, f.message.message == "m1" ? long3 : other);
  }
  EXPECT_TRUE(FindKeys(*store_, "link-b", {"1f3a0"}).empty());
  // More keys than one lookup takes at once.
  EXPECT_EQ(FindKeys(*store_, "link-a", {"k1", "k2", "k3", "k4", "1f3a0"}).size(), 2u);
}

TEST_P(StoreBackendTest, UpdatesAndRemovalsApplyAndNeverBringAnEntryBack) {
  const StoredMessage m = TestMessage("m1", {"aa", "bb"}, 4'000'000'000, "link-a");
  ASSERT_TRUE(store_->Write(std::vector<StoreOp>{PutMessage{m}})) << store_->Error();
  const std::vector<std::string> keys = {"aa", "bb"};
  ASSERT_TRUE(store_->Write(std::vector<StoreOp>{UpdateMessage{"m1", "link-a", keys, "21", true}})) << store_->Error();
  auto found = FindKeys(*store_, "link-a", {"bb"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(StatesText(found[0].message.parts), "21");
  EXPECT_TRUE(found[0].message.transmittedReported);

  ASSERT_TRUE(store_->Write(
      std::vector<StoreOp>{RemoveMessage{"m1", "link-a", keys}, UpdateMessage{"m1", "link-a", keys, "22", true}}))
      << store_->Error();
  EXPECT_TRUE(FindKeys(*store_, "link-a", {"aa", "bb"}).empty());
}

// What one read returned, as "owner:report" texts.
std::vector<std::string> ReadAll(InboxSource& source, std::vector<InboxCursor>& cursors,
                                 std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
  std::vector<InboxEntry> entries;
  EXPECT_TRUE(source.Read(cursors, 100, wait, entries)) << source.Error();
  std::vector<std::string> texts;
  for (const InboxEntry& e : entries) texts.push_back(e.owner + ":" + e.report);
  return texts;
}

// A report for another owner waits in its inbox until the owner acknowledges it: a reader that
// comes again (the owner's next run) reads from the start what was read and never acknowledged.
TEST_P(StoreBackendTest, AnInboxKeepsItsOwnersReportsUntilTheyAreAcknowledged) {
  const std::string odd = "x'); DROP TABLE inbox;--\n\r,5:a";  // not a command, whatever it holds
  ASSERT_TRUE(store_->Deliver(std::vector<InboxPut>{{"host/u/a/0", "link-a", "r1", 4'000'000'000},
                                                    {"host/u/b/0", "link-a", "for b", 4'000'000'000},
                                                    {"host/u/a/0", "link-a", odd, 4'000'000'000},
                                                    {"host/u/a/0", "link-b", "r3", 4'000'000'000}}))
      << store_->Error();
  auto source = store_->OpenInboxSource();
  ASSERT_TRUE(source->Open()) << source->Error();
  std::vector<InboxCursor> a = {{"host/u/a/0", {}}};
  std::vector<InboxEntry> entries;
  ASSERT_TRUE(source->Read(a, 100, std::chrono::milliseconds(0), entries)) << source->Error();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].report, "r1");
  EXPECT_EQ(entries[1].report, odd);
  EXPECT_EQ(entries[2].report, "r3");
  EXPECT_TRUE(ReadAll(*source, a, std::chrono::milliseconds(30)).empty()) << "read twice by one reader";

  ASSERT_TRUE(store_->Write(std::vector<StoreOp>{AckReport{"host/u/a/0", entries[0].id}})) << store_->Error();
  ASSERT_TRUE(store_->Deliver(std::vector<InboxPut>{{"host/u/a/0", "link-a", "r4", 4'000'000'000}})) << store_->Error();
  EXPECT_EQ(ReadAll(*source, a, std::chrono::milliseconds(2000)), std::vector<std::string>{"host/u/a/0:r4"});

  // The owner comes again: what it never acknowledged, and nothing of another owner's.
  auto again = store_->OpenInboxSource();
  ASSERT_TRUE(again->Open()) << again->Error();
  std::vector<InboxCursor> fresh = {{"host/u/a/0", {}}, {"host/u/b/0", {}}};
  // In as many reads as it takes, until one finds nothing more.
  std::vector<std::string> texts;
  for (int i = 0; i < 10; ++i) {
    const std::vector<std::string> read = ReadAll(*again, fresh);
    if (read.empty()) break;
    texts.insert(texts.end(), read.begin(), read.end());
  }
  std::vector<std::string> expected = {"host/u/a/0:" + odd, "host/u/a/0:r3", "host/u/a/0:r4", "host/u/b/0:for b"};
  std::sort(texts.begin(), texts.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(texts, expected);
}

TEST_P(StoreBackendTest, AReadThatWaitsEndsWhenInterrupted) {
  auto source = store_->OpenInboxSource();
  ASSERT_TRUE(source->Open()) << source->Error();
  std::vector<InboxCursor> cursors = {{"nobody", {}}};
  EXPECT_TRUE(ReadAll(*source, cursors).empty());  // up to date from here on
  const auto start = std::chrono::steady_clock::now();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    source->Interrupt();
  });
  std::vector<InboxEntry> entries;
  source->Read(cursors, 10, std::chrono::seconds(30), entries);
  stopper.join();
  // Redis's read would wait 1.5 s at least (below its connection's timeout), SQLite's 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST_P(StoreBackendTest, AnotherConnectionFindsWhatOneWrote) {
  // A new process, or the same one after a restart, opening the same file or server.
  ASSERT_TRUE(store_->Write(std::vector<StoreOp>{PutMessage{TestMessage("m1", {"aa"}, 4'000'000'000, "link-a")}}))
      << store_->Error();
  auto second = GetParam().make(dir_, redis_);
  ASSERT_TRUE(second->Open()) << second->Error();
  EXPECT_EQ(FindKeys(*second, "link-a", {"aa"}).size(), 1u);
  ASSERT_TRUE(second->Write(std::vector<StoreOp>{RemoveMessage{"m1", "link-a", {"aa"}}})) << second->Error();
  EXPECT_TRUE(FindKeys(*store_, "link-a", {"aa"}).empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreBackendTest, ::testing::ValuesIn(kBackends),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tavro::driver::store
