// The store's thread: batching, order, and a store that fails and comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "StoredMessages.h"
#include "TempDir.h"
#include "driver/store/RecipientDigest.h"
#include "driver/store/RedisReceiptStore.h"
#include "driver/store/SqliteReceiptStore.h"
#include "driver/store/StoreOpCodec.h"
#include "driver/store/StoreWorker.h"
#include "smpp/Receipt.h"
#include "tests/support/RedisServer.h"

namespace tavro::driver::store {
namespace {

using namespace std::chrono_literals;

// Stands in for the I/O thread: handlers posted by the worker wait here until the test runs
// them. Hold() makes the worker's next post wait until Release(), to pile work up behind it.
class Inbox {
 public:
  StoreWorker::Post Post() {
    return [this](std::function<void()> f) {
      std::unique_lock lock(mutex_);
      held_.wait(lock, [this] { return !holding_; });
      handlers_.push_back(std::move(f));
      changed_.notify_all();
    };
  }
  void Hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    held_.notify_all();
  }
  // Runs handlers as they come until done() holds; false after 10 s.
  bool RunUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      std::vector<std::function<void()>> batch;
      {
        std::unique_lock lock(mutex_);
        if (handlers_.empty() && !done())
          changed_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + 20ms));
        batch.swap(handlers_);
      }
      for (auto& h : batch) h();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_, held_;
  std::vector<std::function<void()>> handlers_;
  bool holding_ = false;
};

// A put as the store's thread takes it.
std::string Bytes(const StoredMessage& m) {
  std::string bytes;
  EncodeOp(bytes, PutMessage{m});
  return bytes;
}

struct HealthLog {
  std::vector<std::pair<bool, std::string>> changes;
  StoreWorker::Health Function() {
    return [this](bool usable, const std::string& why) { changes.emplace_back(usable, why); };
  }
};

TEST(StoreWorker, WritesWaitingTogetherGoInOneTransactionAndALookupSeesThem) {
  test::TempDir dir;
  Inbox inbox;
  HealthLog health;
  StoreWorker worker(std::make_unique<SqliteReceiptStore>(dir / "receipts.sqlite"), inbox.Post(), health.Function(),
                     {});
  std::size_t stored = 0;
  inbox.Hold();
  // New entries, which their messages wait for.
  worker.Write(
      Bytes(TestMessage("first", {"f0"})), [&](bool ok, std::string) { stored += ok; }, true);
  constexpr std::size_t kWrites = 1000;
  for (std::size_t i = 1; i < kWrites; ++i) {
    worker.Write(
        Bytes(TestMessage("m" + std::to_string(i), {"a" + std::to_string(i)})),
        [&](bool ok, std::string) { stored += ok; }, true);
  }
  std::vector<Found> found;
  bool lookedUp = false;
  worker.Find("link", {"a999", "f0"}, {}, [&](bool ok, std::vector<Found> f) {
    EXPECT_TRUE(ok);
    found = std::move(f);
    lookedUp = true;
  });
  inbox.Release();
  ASSERT_TRUE(inbox.RunUntil([&] { return lookedUp; }));
  EXPECT_EQ(stored, kWrites);
  // Whatever the thread took first (the store was still opening, or it had the first write
  // alone), then all the others at once while it waited to hand over the first.
  EXPECT_GE(worker.Transactions(), 1u);
  EXPECT_LE(worker.Transactions(), 2u);
  EXPECT_EQ(found.size(), 2u);
  EXPECT_TRUE(health.changes.empty());
}

TEST(StoreWorker, WritesWaitedForGoBeforeEarlierChangesButNeverPastALookup) {
  test::TempDir dir;
  Inbox inbox;
  HealthLog health;
  StoreWorker worker(std::make_unique<SqliteReceiptStore>(dir / "receipts.sqlite"), inbox.Post(), health.Function(),
                     {});
  const StoredMessage old = TestMessage("old", {"a1"});
  bool setUp = false;
  worker.Write(
      Bytes(old), [&](bool ok, std::string) { setUp = ok; }, true);
  ASSERT_TRUE(inbox.RunUntil([&] { return setUp; }));

  std::vector<std::string> order;
  auto note = [&](const char* what) {
    return [&order, what](bool ok, std::string) { order.push_back(ok ? what : "failed"); };
  };
  std::string removal;
  EncodeOp(removal, RemoveMessage{"old", "link", {"a1"}});
  inbox.Hold();  // the thread stops at its first answer, and the rest piles up behind
  worker.Write(Bytes(TestMessage("first", {"f0"})), note("first"), true);
  worker.Write(removal, note("removal"));
  worker.Write(Bytes(TestMessage("put", {"b1"})), note("put"), true);
  std::vector<Found> found;
  worker.Find("link", {"a1", "b1", "c1"}, {}, [&](bool ok, std::vector<Found> f) {
    EXPECT_TRUE(ok);
    found = std::move(f);
    order.push_back("lookup");
  });
  worker.Write(Bytes(TestMessage("later", {"c1"})), note("later"), true);
  inbox.Release();
  ASSERT_TRUE(inbox.RunUntil([&] { return order.size() == 5; }));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "put", "removal", "lookup", "later"}));
  // The lookup saw the removal and the put before it, and not the put after it.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].message.message, "put");
  EXPECT_TRUE(health.changes.empty());
}

TEST(StoreWorker, AStoreThatCannotOpenIsToldOnceEverythingStillCompletesAndItIsTriedAgain) {
  test::TempDir dir;
  std::ofstream(dir / "state") << "a file where the folder should be";
  Inbox inbox;
  HealthLog health;
  StoreWorker::Options options;
  options.retry = 50ms;
  StoreWorker worker(std::make_unique<SqliteReceiptStore>(dir / "state/receipts.sqlite"), inbox.Post(),
                     health.Function(), options);
  std::vector<bool> results;
  for (int i = 0; i < 20; ++i) {
    worker.Write(Bytes(TestMessage("m" + std::to_string(i), {"a"})),
                 [&](bool ok, std::string) { results.push_back(ok); });
  }
  bool findOk = true, found = false;
  worker.Find("link", {"a"}, {}, [&](bool ok, std::vector<Found>) {
    findOk = ok;
    found = true;
  });
  ASSERT_TRUE(inbox.RunUntil([&] { return found && results.size() == 20; }));
  EXPECT_EQ(std::count(results.begin(), results.end(), true), 0);
  EXPECT_FALSE(findOk);
  ASSERT_EQ(health.changes.size(), 1u);
  EXPECT_FALSE(health.changes[0].first);
  EXPECT_NE(health.changes[0].second.find("Not a directory"), std::string::npos) << health.changes[0].second;

  // Fixed while the program runs: the store is used again without anyone asking.
  std::remove((dir / "state").c_str());
  ASSERT_TRUE(inbox.RunUntil([&] { return health.changes.size() == 2; }));
  EXPECT_TRUE(health.changes[1].first);
  bool stored = false, done = false;
  worker.Write(Bytes(TestMessage("later", {"b"})), [&](bool ok, std::string) {
    stored = ok;
    done = true;
  });
  ASSERT_TRUE(inbox.RunUntil([&] { return done; }));
  EXPECT_TRUE(stored);
}

TEST(StoreWorker, RedisGoingAwayAndComingBack) {
  test::RedisServer redis;
  RedisAddress address;
  address.host = "127.0.0.1";
  address.port = redis.Port();
  Inbox inbox;
  HealthLog health;
  StoreWorker::Options options;
  options.retry = 50ms;
  StoreWorker worker(std::make_unique<RedisReceiptStore>(address), inbox.Post(), health.Function(), options);
  auto write = [&](const std::string& name) {
    bool stored = false, done = false;
    worker.Write(Bytes(TestMessage(name, {name})), [&](bool ok, std::string) {
      stored = ok;
      done = true;
    });
    EXPECT_TRUE(inbox.RunUntil([&] { return done; }));
    return stored;
  };
  EXPECT_TRUE(write("m1"));
  redis.Stop();
  EXPECT_FALSE(write("m2"));
  EXPECT_FALSE(write("m3"));
  ASSERT_EQ(health.changes.size(), 1u);
  EXPECT_NE(health.changes[0].second.find("Redis at 127.0.0.1:"), std::string::npos) << health.changes[0].second;
  redis.Start();
  ASSERT_TRUE(inbox.RunUntil([&] { return health.changes.size() == 2; }));
  EXPECT_TRUE(write("m4"));
}

// Redis closes the worker's connection (a restart, a timeout, CLIENT KILL): the next command
// that takes several writes to go out meets the reset connection. The worker's thread must not
// take the SIGPIPE that brings (it would end the host's program, which never asked for it): the
// write fails, the store is down, and comes back.
TEST(StoreWorker, AConnectionRedisClosedEndsInAFailedWriteNotInASignal) {
  test::RedisServer redis;
  RedisAddress address;
  address.host = "127.0.0.1";
  address.port = redis.Port();
  Inbox inbox;
  HealthLog health;
  StoreWorker::Options options;
  options.retry = 50ms;
  StoreWorker worker(std::make_unique<RedisReceiptStore>(address), inbox.Post(), health.Function(), options);
  auto deliver = [&](std::string report) {
    bool delivered = false, done = false;
    worker.Deliver(InboxPut{"me", "link", std::move(report), std::time(nullptr) + 60}, [&](bool ok) {
      delivered = ok;
      done = true;
    });
    EXPECT_TRUE(inbox.RunUntil([&] { return done; }));
    return delivered;
  };
  ASSERT_TRUE(deliver("small"));
  ASSERT_EQ(redis.Command({"CLIENT", "KILL", "TYPE", "normal", "SKIPME", "yes"}).rfind("ERR", 0), std::string::npos);
  // Far more than a socket's buffer: written in several calls, the later ones after the reset.
  EXPECT_FALSE(deliver(std::string(8 * 1024 * 1024, 'x')));
  ASSERT_TRUE(inbox.RunUntil([&] { return health.changes.size() == 2; }));
  EXPECT_TRUE(deliver("after"));
}

TEST(StoreWorker, WritesWhileTheStoreIsDownAreKeptWithinTheirBoundAndWrittenOnceItIsBack) {
  test::RedisServer redis;
  RedisAddress address;
  address.host = "127.0.0.1";
  address.port = redis.Port();
  Inbox inbox;
  HealthLog health;
  StoreWorker::Options options;
  options.retry = 50ms;
  options.keptWhileDown = 2 * Bytes(TestMessage("m1", {"m1"})).size();  // room for two
  StoreWorker worker(std::make_unique<RedisReceiptStore>(address), inbox.Post(), health.Function(), options);
  redis.Stop();
  for (const char* name : {"m1", "m2", "m3"}) {
    bool done = false, stored = true;
    worker.Write(Bytes(TestMessage(name, {name})), [&](bool ok, std::string) {
      stored = ok;
      done = true;
    });
    ASSERT_TRUE(inbox.RunUntil([&] { return done; }));
    EXPECT_FALSE(stored) << name;  // its message goes on meanwhile
  }
  EXPECT_EQ(worker.DroppedWhileDown(), 1u);
  redis.Start();
  ASSERT_TRUE(inbox.RunUntil([&] { return health.changes.size() == 2; }));
  std::vector<std::string> found;
  bool looked = false;
  worker.Find("link", {"m1", "m2", "m3"}, {}, [&](bool ok, std::vector<Found> f) {
    EXPECT_TRUE(ok);
    for (const Found& one : f) found.push_back(one.message.message);
    looked = true;
  });
  ASSERT_TRUE(inbox.RunUntil([&] { return looked; }));
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"m2", "m3"}));
}

TEST(RecipientDigest, IsSipHash24UnderTheStoresKey) {
  // The reference vector: key 00..0f, input 00..0e, hash 0xa129ca6149be45e5.
  std::string input;
  for (char c = 0; c < 15; ++c) input.push_back(c);
  EXPECT_EQ(RecipientDigest("000102030405060708090a0b0c0d0e0f", input), 0xa129ca6149be45e5ull);
  EXPECT_EQ(RecipientDigest("000102030405060708090a0b0c0d0e0f", ""), 0u);
  const std::string key = NewRecipientKey();
  EXPECT_EQ(key.size(), 32u);
  EXPECT_NE(key, NewRecipientKey());
  EXPECT_NE(RecipientDigest(key, "4915550001"), RecipientDigest(NewRecipientKey(), "4915550001"));
}

TEST(StoreWorker, AnEntryKeepsAKeyedHashOfItsRecipientAndOnlyItsReceiptsFindIt) {
  // The SMSC gave id "77" to two messages, for two numbers; an entry from before recipients
  // were kept (none) matches any number. The number itself is stored nowhere.
  test::TempDir dir;
  test::RedisServer redis;
  RedisAddress address;
  address.host = "127.0.0.1";
  address.port = redis.Port();
  const std::string path = dir / "receipts.sqlite";
  for (bool useRedis : {false, true}) {
    SCOPED_TRACE(useRedis ? "redis" : "sqlite");
    Inbox inbox;
    HealthLog health;
    std::unique_ptr<ReceiptStore> backend;
    if (useRedis) {
      backend = std::make_unique<RedisReceiptStore>(address);
    } else {
      backend = std::make_unique<SqliteReceiptStore>(path);
    }
    StoreWorker worker(std::move(backend), inbox.Post(), health.Function(), {});
    std::string bytes;
    EncodeOp(bytes, PutMessage{TestMessage("to-1", {"77"}), "4915550001"});
    EncodeOp(bytes, PutMessage{TestMessage("to-2", {"77"}), "4915550002"});
    EncodeOp(bytes, PutMessage{TestMessage("anyone", {"88"}), ""});
    bool done = false;
    worker.Write(
        std::move(bytes), [&](bool ok, std::string) { done = ok; }, true);
    ASSERT_TRUE(inbox.RunUntil([&] { return done; }));
    const struct {
      const char* key;
      const char* from;
      std::vector<std::string> messages;
    } cases[] = {
        {"77", "4915550002", {"to-2"}},   {"77", "4915550001", {"to-1"}},
        {"77", "4915550003", {}},         {"77", "", {"to-1", "to-2"}},  // a receipt without a source address
        {"88", "4915550003", {"anyone"}},
    };
    for (const auto& c : cases) {
      std::vector<std::string> messages;
      bool found = false;
      worker.Find("link", {c.key}, c.from, [&](bool ok, std::vector<Found> f) {
        EXPECT_TRUE(ok);
        for (const Found& one : f) messages.push_back(one.message.message);
        found = true;
      });
      ASSERT_TRUE(inbox.RunUntil([&] { return found; }));
      std::sort(messages.begin(), messages.end());
      EXPECT_EQ(messages, c.messages) << c.key << " from " << c.from;
    }
  }
  // Whatever the store holds, the number is not in it.
  const std::string dump = redis.Command({"HGETALL", "tavroclient:i:4:link:77"});
  EXPECT_NE(dump.find("sms-to-1"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("15550001"), std::string::npos) << dump;
  for (const char* suffix : {"", "-wal"}) {
    std::ifstream file(path + suffix, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("15550001"), std::string::npos) << suffix;
  }
}

}  // namespace
}  // namespace tavro::driver::store
