// The Redis backend's own duties: expiry by TTL, the login from the password file, Redis going
// away and coming back, and the inbox reader.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "StoredMessages.h"
#include "TempDir.h"
#include "driver/store/InboxReader.h"
#include "driver/store/RedisReceiptStore.h"
#include "driver/store/StoreLocation.h"
#include "smpp/Receipt.h"
#include "tests/support/RedisServer.h"

namespace tavro::driver::store {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

RedisAddress Address(const test::RedisServer& redis, int db = 0) {
  RedisAddress a;
  a.host = "127.0.0.1";
  a.port = redis.Port();
  a.db = db;
  return a;
}

// Whole seconds since the Unix epoch, the unit in which the tests pass an entry's expiry.
std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(RedisStore, EntriesExpireWithTheirMessageAndATakenOneLeavesNothing) {
  test::RedisServer redis;
  RedisReceiptStore store(Address(redis, 2));
  ASSERT_TRUE(store.Open()) << store.Error();
  ASSERT_TRUE(store.Write(std::vector<StoreOp>{PutMessage{TestMessage("m1", {"AB"}, Now() + 600)}})) << store.Error();
  // Every key the entry made carries a TTL close to its expiry (one here: one part).
  const std::vector<std::string> made = {"tavroclient:i:4:link:ab"};
  for (const std::string& key : made) {
    const std::string ttl =
        redis.Command({"EVAL", "redis.call('SELECT', 2) return redis.call('TTL', KEYS[1])", "1", key});
    EXPECT_GT(std::stoll(ttl), 590) << key;
    EXPECT_LE(std::stoll(ttl), 600) << key;
  }
  // Taken, then a late update for it (another process had it): nothing may come back, not
  // even a hash without a TTL.
  ASSERT_TRUE(store.Write(
      std::vector<StoreOp>{RemoveMessage{"m1", "link", {"ab"}}, UpdateMessage{"m1", "link", {"ab"}, "2", true}}))
      << store.Error();
  for (const std::string& key : made) {
    EXPECT_EQ(redis.Command({"EVAL", "redis.call('SELECT', 2) return redis.call('EXISTS', KEYS[1])", "1", key}), "0")
        << key;
  }
}

TEST(RedisStore, LogsInWithThePasswordFileAndNeverShowsThePassword) {
  test::TempDir dir;
  test::RedisServer redis(
      {"--requirepass", "s3cret-default", "--user", "alice", "on", ">alice-pass", "~*", "&*", "+@all"});
  auto file = [&](const std::string& name, const std::string& content) {
    std::ofstream(dir / name) << content;
    return dir / name;
  };
  struct Case {
    const char* name;
    std::string user, passwordFile;
    bool opens;
  };
  const Case cases[] = {
      {"password only", "", file("default", "s3cret-default\n"), true},
      {"user and password", "", file("alice", "alice\nalice-pass\n"), true},
      {"user in the setting", "alice", file("alice-only", "alice-pass"), true},
      {"wrong password", "", file("wrong", "not-it\n"), false},
      {"no password", "", "", false},
      {"missing file", "", dir / "absent", false},
  };
  for (const Case& c : cases) {
    RedisAddress a = Address(redis);
    a.user = c.user;
    a.passwordFile = c.passwordFile;
    RedisReceiptStore store(a);
    EXPECT_EQ(store.Open(), c.opens) << c.name << ": " << store.Error();
    if (c.opens) continue;
    EXPECT_NE(store.Error(), "") << c.name;
    for (const char* secret : {"s3cret-default", "alice-pass", "not-it"}) {
      EXPECT_EQ(store.Error().find(secret), std::string::npos) << c.name << ": " << store.Error();
    }
  }
}

TEST(RedisStore, RedisGoneIsAFailureInWordsAndItsReturnIsUsable) {
  test::RedisServer redis;
  RedisReceiptStore store(Address(redis));
  ASSERT_TRUE(store.Open()) << store.Error();
  redis.Stop();
  EXPECT_FALSE(store.Write(std::vector<StoreOp>{PutMessage{TestMessage("m1", {"ab"}, Now() + 60)}}));
  EXPECT_NE(store.Error().find("Redis at 127.0.0.1:" + std::to_string(redis.Port())), std::string::npos)
      << store.Error();
  // While the server is down, opening fails like writing does, and the same store object must
  // recover from both.
  EXPECT_FALSE(store.Open());
  redis.Start();
  // The test opens the store again before writing, since the stop ended the earlier connection.
  ASSERT_TRUE(store.Open()) << store.Error();
  EXPECT_TRUE(store.Write(std::vector<StoreOp>{PutMessage{TestMessage("m1", {"ab"}, Now() + 60)}})) << store.Error();
}

// The inbox reader of a process: what is delivered for its owner reaches it, also after Redis
// was restarted (the stream and its group are gone then, and made again).
TEST(RedisStore, TheInboxReaderReadsItsOwnersReportsAcrossARestartOfRedis) {
  test::RedisServer redis;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> received;
  RedisReceiptStore writer(Address(redis));
  ASSERT_TRUE(writer.Open()) << writer.Error();
  ASSERT_TRUE(writer.Deliver(std::vector<InboxPut>{{"me", "link", "before\0it"s, Now() + 60}}));
  InboxReader reader(
      writer.OpenInboxSource(), "Redis",
      [&](std::vector<InboxEntry> entries) {
        std::lock_guard lock(mutex);
        for (InboxEntry& e : entries) received.push_back(std::move(e.report));
        changed.notify_all();
      },
      50ms);
  auto waitFor = [&](std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return received.size() >= n; });
  };
  reader.Add("me");
  ASSERT_TRUE(waitFor(1));
  EXPECT_EQ(received[0], "before\0it"s);  // written before anyone read the inbox

  redis.Stop();
  redis.Start();
  ASSERT_TRUE(writer.Open()) << writer.Error();
  ASSERT_TRUE(writer.Deliver(std::vector<InboxPut>{{"me", "link", "after", Now() + 60}}));
  ASSERT_TRUE(waitFor(2));
  EXPECT_EQ(received[1], "after");
  reader.Remove("me");
}

// A store named by its Sentinels: it finds the master through the first sentinel that
// answers, and after a failover writes to the replica the sentinel promoted, which kept what
// was written before.
TEST(RedisStore, SentinelsNameTheMasterAndTheStoreFollowsAFailover) {
  test::TempDir dir;
  test::RedisServer master;
  test::RedisServer replica({"--replicaof", "127.0.0.1", std::to_string(master.Port())});
  const std::string conf = dir / "sentinel.conf";
  std::ofstream(conf) << "sentinel monitor main 127.0.0.1 " << master.Port() << " 1\n"
                      << "sentinel down-after-milliseconds main 200\n"
                      << "sentinel failover-timeout main 1000\n";
  auto until = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  };
  // The replica is in step with the master before the sentinel looks.
  ASSERT_TRUE(until([&] { return master.Command({"WAIT", "1", "100"}) == "1"; }));
  test::RedisServer sentinel({}, {conf, "--sentinel"});
  ASSERT_TRUE(until([&] { return !sentinel.Command({"SENTINEL", "replicas", "main"}).empty(); }));

  std::string error;
  // The first sentinel is not there: the next one answers.
  auto location = ParseStoreLocation(
      "redis+sentinel://127.0.0.1:1,127.0.0.1:" + std::to_string(sentinel.Port()) + "/main/2", error);
  ASSERT_TRUE(location) << error;
  RedisReceiptStore store(location->redis);
  ASSERT_TRUE(store.Open()) << store.Error();
  ASSERT_TRUE(store.Write(std::vector<StoreOp>{PutMessage{TestMessage("before", {"b1"})}})) << store.Error();
  ASSERT_EQ(master.Command({"WAIT", "1", "2000"}), "1");

  master.Stop();
  // Until the sentinel has promoted the replica, opening fails in words; then it works.
  EXPECT_FALSE(store.Write(std::vector<StoreOp>{PutMessage{TestMessage("lost", {"l1"})}}));
  ASSERT_TRUE(until([&] { return store.Open(); })) << store.Error();
  std::vector<Found> found;
  ASSERT_TRUE(store.Find("link", std::vector<std::string>{"b1"}, found)) << store.Error();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].message.message, "before");
  ASSERT_TRUE(store.Write(std::vector<StoreOp>{PutMessage{TestMessage("after", {"a1"})}})) << store.Error();
  EXPECT_EQ(replica.Command({"ROLE"}).rfind("master", 0), 0u);
}

}  // namespace
}  // namespace tavro::driver::store
