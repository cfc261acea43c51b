// What both backends must do alike, against a real SQLite file and a real redis-server.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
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

TEST_P(StoreBackendTest, OnlyTheCurrentOwnerCanHandAnEntryOn) {
  const StoredMessage m = TestMessage("m1", {"aa", "bb"}, 4'000'000'000, "link-a");
  ASSERT_TRUE(store_->Write(std::vector<StoreOp>{PutMessage{m}})) << store_->Error();
  EXPECT_FALSE(store_->Claim(m, "someone-else", "owner-3"));
  EXPECT_EQ(store_->Error(), "");
  EXPECT_TRUE(store_->Claim(m, "owner-1", "owner-2")) << store_->Error();
  EXPECT_FALSE(store_->Claim(m, "owner-1", "owner-3"));  // it has moved on
  for (const std::string key : {"aa", "bb"}) {
    auto found = FindKeys(*store_, "link-a", {key});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].message.owner, "owner-2") << key;
  }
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
