// The receipt store through the driver, against tavro-engine: a restart, several instances and
// processes on one link, and a store that fails.
#include <gtest/gtest.h>

#include <hiredis/hiredis.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "tests/store/DriverRun.h"
#include "tests/store/PeerProcess.h"
#include "tests/support/EngineProcess.h"
#include "tests/support/RedisServer.h"

#ifndef TAVRO_STORE_PEER
#error "TAVRO_STORE_PEER must name the store_peer executable"
#endif

namespace tavro {
namespace {

using namespace std::chrono_literals;
using test::Instance;
using test::StoreConfig;

// Numbers run from 0 to n - 1, the same IDs the sending loops in these tests build.
std::vector<std::string> Ids(const std::string& prefix, int n) {
  std::vector<std::string> ids;
  for (int i = 0; i < n; ++i) ids.push_back(prefix + "-" + std::to_string(i));
  return ids;
}

TEST(ReceiptStoreEndToEnd, ARestartedInstanceReportsWhatTheOneBeforeItSentUnlessInMemory) {
  test::TempDir dir;
  test::RedisServer redis;
  const struct {
    const char* name;
    std::string store;
    bool survives;
  } cases[] = {
      {"sqlite", "sqlite:" + (dir / "receipts.sqlite"), true},
      {"redis", redis.Url(1), true},
      {"memory", "memory", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::EngineProcess engine({"--receipt-delay", "1200"});
    driver::IoThread io;
    io.Start();
    {
      Instance first(io, StoreConfig(c.store), engine.Port());
      first.Connect();
      ASSERT_TRUE(first.WaitOnline());
      first.Send("before-1");
      first.Send("before-2", 3);
      ASSERT_TRUE(first.Log().WaitFor("sendSuccess", "", 2));
      ASSERT_TRUE(
          first.Log().WaitUntil([](const auto& all) { return test::ReportsIn(all).size() == 2; }));  // "1", at once
    }  // the instance and its session are gone before the final receipts come
    Instance next(io, StoreConfig(c.store), engine.Port());
    next.Connect();
    ASSERT_TRUE(next.WaitOnline());
    if (c.survives) {
      ASSERT_TRUE(next.WaitForFinal({"before-1", "before-2"}, 5s));
      // "Transmitted" was told by the first one; this one tells the rest of the story.
      const std::map<std::string, std::string> expected = {{"before-1", "0"}, {"before-2", "0"}};
      EXPECT_EQ(next.Reports(), expected);
    } else {
      EXPECT_FALSE(next.WaitForFinal({"before-1"}, 2500ms));
      EXPECT_TRUE(next.Reports().empty());
    }
  }
}

TEST(ReceiptStoreEndToEnd, InstancesOnOneLinkHearOnlyOfTheirOwnMessagesLongOnesIncluded) {
  test::TempDir dir;
  for (const std::string& store : {"sqlite:" + (dir / "receipts.sqlite"), std::string("memory")}) {
    SCOPED_TRACE(store);
    // Every receipt goes to the next bound session of the account, whichever sent the message.
    test::EngineProcess engine({"--receipts-to", "any", "--receipt-delay", "20"});
    driver::IoThread io;
    io.Start();
    Instance a(io, StoreConfig(store), engine.Port());
    Instance b(io, StoreConfig(store), engine.Port());
    a.Connect();
    b.Connect();
    ASSERT_TRUE(a.WaitOnline());
    ASSERT_TRUE(b.WaitOnline());
    constexpr int kEach = 40;
    for (int i = 0; i < kEach; ++i) {
      // Each instance sends five long messages among its 40: a at 7, 15, 23, 31 and 39, b at 3,
      // 11, 19, 27 and 35. The offsets keep one instance's long message beside a short one of the
      // other.
      a.Send("a-" + std::to_string(i), i % 8 == 7 ? 3 : 1);
      b.Send("b-" + std::to_string(i), i % 8 == 3 ? 3 : 1);
    }
    ASSERT_TRUE(a.WaitForFinal(Ids("a", kEach), 10s));
    ASSERT_TRUE(b.WaitForFinal(Ids("b", kEach), 10s));
    std::this_thread::sleep_for(200ms);  // room for a report that should not come
    for (const auto& [instance, prefix] : {std::pair{&a, "a"}, std::pair{&b, "b"}}) {
      const auto reports = instance->Reports();
      // WaitForFinal only proves that the own IDs arrived. The exact size also rules out reports
      // for the other instance's messages.
      EXPECT_EQ(reports.size(), static_cast<std::size_t>(kEach)) << prefix;
      for (const auto& [id, codes] : reports) {
        EXPECT_EQ(id.substr(0, 2), std::string(prefix) + "-");
        // Exactly one "1" and then one "0": a lost, repeated or reordered report changes this
        // string.
        EXPECT_EQ(codes, "10") << id;
      }
    }
  }
}

// A store_peer child with its stdout.
class Peer : public test::PeerProcess {
 public:
  explicit Peer(const std::vector<std::string>& args) : PeerProcess(TAVRO_STORE_PEER, args) {}
};

// Collects every command Redis runs while it lives (MONITOR), one line each.
class RedisMonitor {
 public:
  explicit RedisMonitor(std::uint16_t port) {
    context_ = redisConnect("127.0.0.1", port);
    if (context_ == nullptr || context_->err != 0) return;
    redisReply* reply = static_cast<redisReply*>(redisCommand(context_, "MONITOR"));
    freeReplyObject(reply);
    const timeval timeout{0, 100'000};
    redisSetTimeout(context_, timeout);
    thread_ = std::thread([this] {
      while (!stop_) {
        void* raw = nullptr;
        if (redisGetReply(context_, &raw) != REDIS_OK) {
          // A timeout leaves the context unusable for reading on: only the stop ends it.
          if (context_->err == REDIS_ERR_IO && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            context_->err = 0;
            continue;
          }
          return;
        }
        auto* message = static_cast<redisReply*>(raw);
        if (message->type == REDIS_REPLY_STATUS) {
          std::lock_guard lock(mutex_);
          texts_.emplace_back(message->str, message->len);
        }
        freeReplyObject(message);
      }
    });
  }
  ~RedisMonitor() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (context_ != nullptr) redisFree(context_);
  }
  std::vector<std::string> Texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  redisContext* context_ = nullptr;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> texts_;
  std::thread thread_;
};

TEST(ReceiptStoreEndToEnd, TwoProcessesOnOneRedisEachHearOfTheirOwnMessagesOnce) {
  test::RedisServer redis;
  RedisMonitor monitor(redis.Port());
  test::EngineProcess engine({"--receipts-to", "any", "--receipt-delay", "50"});
  const std::string port = std::to_string(engine.Port());
  constexpr int kEach = 60;
  Peer one({port, redis.Url(), "one", std::to_string(kEach), "--long-every", "10"});
  Peer two({port, redis.Url(), "two", std::to_string(kEach), "--long-every", "10"});
  for (const auto& [peer, prefix] : {std::pair{&one, "one"}, std::pair{&two, "two"}}) {
    bool done = false;
    const auto reports = peer->Reports(done);
    EXPECT_TRUE(done) << prefix;
    EXPECT_EQ(reports.size(), static_cast<std::size_t>(kEach)) << prefix;
    for (const auto& [id, codes] : reports) {
      EXPECT_EQ(id.rfind(std::string(prefix) + "-", 0), 0u) << prefix << " heard of " << id;
      // "1" may be lost when the intermediate notification overtakes the entry's write on its
      // way to the other process; the final report never is, and comes once.
      EXPECT_TRUE(codes == "10" || codes == "0") << id << " " << codes;
    }
  }
  // Receipts went from one process to the other through the inboxes, and no phone number went
  // to Redis in any command.
  const std::vector<std::string> commands = monitor.Texts();
  EXPECT_TRUE(std::any_of(commands.begin(), commands.end(),
                          [](const std::string& c) { return c.find("\"XADD\"") != std::string::npos; }));
  for (const std::string& c : commands) EXPECT_EQ(c.find("1555000"), std::string::npos) << c;
}

// The rights docs/driver.md lists for a Redis user of the driver, and no more: the default user
// is off, so nothing else can stand in.
TEST(ReceiptStoreEndToEnd, TheDocumentedRedisRightsAreEnough) {
  test::TempDir dir;
  const std::string rights =
      "on >tavro-pw resetkeys ~tavroclient:* resetchannels -@all +auth +select +ping +get +set +hset +hget "
      "+hgetall +hdel +expire +expireat +eval +xadd +xreadgroup +xrange +xack +xdel +xgroup|create +zadd +zrange "
      "+zremrangebyscore +incrby";
  std::vector<std::string> args = {"--user", "default", "off", "--user", "tavro"};
  for (std::size_t at = 0; at < rights.size();) {
    const std::size_t space = std::min(rights.find(' ', at), rights.size());
    args.push_back(rights.substr(at, space - at));
    at = space + 1;
  }
  test::RedisServer redis(args);
  const std::string passwordFile = dir / "redis-password";
  std::ofstream(passwordFile) << "tavro\ntavro-pw\n";
  test::EngineProcess engine({"--receipts-to", "any", "--receipt-delay", "50"});
  const std::string port = std::to_string(engine.Port());
  const std::string url = "redis://tavro@127.0.0.1:" + std::to_string(redis.Port()) + "/0";
  constexpr int kEach = 30;
  Peer one({port, url, "one", std::to_string(kEach), "--long-every", "10", "--password-file", passwordFile});
  Peer two({port, url, "two", std::to_string(kEach), "--long-every", "10", "--password-file", passwordFile});
  for (const auto& [peer, prefix] : {std::pair{&one, "one"}, std::pair{&two, "two"}}) {
    bool done = false;
    const auto reports = peer->Reports(done);
    EXPECT_TRUE(done) << prefix;
    EXPECT_EQ(reports.size(), static_cast<std::size_t>(kEach)) << prefix;
  }
}

TEST(ReceiptStoreEndToEnd, AKilledProcessesReceiptsReachTheNextOneWithTheSameSettings) {
  test::TempDir dir;
  test::RedisServer redis;
  for (const std::string& store : {"sqlite:" + (dir / "receipts.sqlite"), redis.Url(2)}) {
    SCOPED_TRACE(store);
    test::EngineProcess engine({"--receipt-delay", "1500"});
    const std::string port = std::to_string(engine.Port());
    {
      Peer doomed({port, store, "doomed", "3", "--hold"});
      // Killing waits for the child's "sent" line, and the 1500 ms receipt delay leaves time to
      // kill it before its final receipts are due.
      ASSERT_EQ(doomed.Line(), "sent");
      doomed.Kill();
    }
    Peer next({port, store, "next", "0", "--expect", "doomed-0,doomed-1,doomed-2", "--timeout", "8000"});
    bool done = false;
    const auto reports = next.Reports(done);
    EXPECT_TRUE(done);
    // The next process sends nothing itself (count 0), so each of these reports must come from an
    // entry the killed one left in the store.
    const std::map<std::string, std::string> expected = {{"doomed-0", "0"}, {"doomed-1", "0"}, {"doomed-2", "0"}};
    EXPECT_EQ(reports, expected);
  }
}

// A sender killed with its reports still due: another process on the link receives its
// receipts and raises none of them (before, it took the dead sender's entries over and raised
// them under its SMS IDs); they wait in the sender's inbox until the sender runs again, under
// its owner name, and raises each once.
TEST(ReceiptStoreEndToEnd, ADeadSendersReportsWaitForItsNextRunAndNoOtherProcessRaisesThem) {
  test::TempDir dir;
  test::RedisServer redis;
  constexpr int kCount = 60;
  for (const std::string& store : {"sqlite:" + (dir / "receipts.sqlite"), redis.Url(2)}) {
    SCOPED_TRACE(store);
    // Every receipt to the account's bound sessions in turn: while the sender is gone, to the
    // other process alone.
    test::EngineProcess engine({"--receipts-to", "any", "--receipt-delay", "1500"});
    const std::string port = std::to_string(engine.Port());
#ifdef TAVRO_STORE_SANITIZED
    const std::string stay = "8000";
#else
    const std::string stay = "4000";
#endif
    Peer other({port, store, "other", "0", "--owner", test::OwnerName("other"), "--stay", stay});
    {
      Peer doomed({port, store, "doomed", std::to_string(kCount), "--owner", test::OwnerName("sender"), "--hold",
                   "--long-every", "7"});
      ASSERT_EQ(doomed.Line(), "sent");
      doomed.Kill();
    }
    bool done = false;
    EXPECT_EQ(other.Reports(done), (std::map<std::string, std::string>{})) << "raised another owner's reports";
    EXPECT_TRUE(done);

    std::string expect;
    for (int i = 0; i < kCount; ++i) expect += (i ? "," : "") + ("doomed-" + std::to_string(i));
    Peer next(
        {port, store, "next", "0", "--owner", test::OwnerName("sender"), "--expect", expect, "--timeout", "8000"});
    const auto reports = next.Reports(done);
    EXPECT_TRUE(done);
    EXPECT_EQ(reports.size(), static_cast<std::size_t>(kCount));
    // "1" when it came after the run before had gone, never twice; the final report once.
    for (const auto& [id, codes] : reports) EXPECT_TRUE(codes == "0" || codes == "10") << id << " " << codes;
  }
}

// A report whose owner never comes back expires with receipt_max_age_s, and the components on
// the link are told how many did (error 530 in the component).
TEST(ReceiptStoreEndToEnd, ReportsWhoseOwnerNeverComesBackExpireAndAreCounted) {
  test::TempDir dir;
  test::RedisServer redis;
  for (const std::string& store : {"sqlite:" + (dir / "receipts.sqlite"), redis.Url(4)}) {
    SCOPED_TRACE(store);
    // The receipt comes well after the sender was killed, however slowly it wrote its entry.
    test::EngineProcess engine({"--receipts-to", "any", "--receipt-delay", "1500"});
    const std::string port = std::to_string(engine.Port());
    // A second of age: the inboxes are swept every second.
    Peer other({port, store, "other", "0", "--owner", test::OwnerName("other"), "--max-age", "1", "--stay", "5000"});
    {
      // Its final report alone, which comes after it was killed: whether an intermediate one
      // reached it first would be a matter of timing.
      Peer doomed({port, store, "doomed", "1", "--owner", test::OwnerName("gone for good"), "--hold", "--max-age", "5",
                   "--final-only"});
      ASSERT_EQ(doomed.Line(), "sent");
      doomed.Kill();
    }
    bool done = false;
    std::vector<std::string> errors, expired;
    EXPECT_TRUE(other.Reports(done, &errors, &expired).empty());
    EXPECT_EQ(errors, std::vector<std::string>{});
    ASSERT_EQ(expired.size(), 1u);
    EXPECT_EQ(expired[0].rfind("1 delivery report(s) of messages sent on this link expired", 0), 0u) << expired[0];
    EXPECT_NE(expired[0].find("1 so far"), std::string::npos) << expired[0];
  }
}

// Two processes on one host that would take the same owner name: the second is told what to
// do, and neither raises the other's reports.
TEST(ReceiptStoreEndToEnd, TwoCopiesOfOneProgramWithOneOwnerNameAreToldToNameThemApart) {
  test::TempDir dir;
  test::EngineProcess engine({"--receipt-delay", "300"});
  const std::string port = std::to_string(engine.Port());
  const std::string store = "sqlite:" + (dir / "receipts.sqlite");
  Peer first({port, store, "first", "0", "--owner", test::OwnerName("same"), "--stay", "4000"});
  ASSERT_TRUE(engine.WaitForLine("as \"admin\": ok", 5s));  // it holds the name by then
  Peer second({port, store, "second", "5", "--owner", test::OwnerName("same")});
  bool done = false;
  std::vector<std::string> errors;
  const auto reports = second.Reports(done, &errors);
  EXPECT_TRUE(done);
  EXPECT_EQ(reports.size(), 5u);  // its own, while it runs
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Another process on this host (process id " + std::to_string(first.Pid()) +
                           ") already uses the owner name '" + test::OwnerName("same") + "'"),
            std::string::npos)
      << errors[0];
  EXPECT_NE(errors[0].find("owner key"), std::string::npos) << errors[0];
  std::vector<std::string> none;
  EXPECT_TRUE(first.Reports(done, &none).empty());
  EXPECT_TRUE(none.empty());
}

// More reports due after a restart than receipt_max_held (1,000 by default): the receipts wait
// for the store, the link is read no more meanwhile, and every one is reported, once, with the
// SMS ID of the run before.
TEST(ReceiptStoreEndToEnd, MoreReportsDueAfterARestartThanAnyBoundAreAllReported) {
  test::TempDir dir;
#ifdef TAVRO_STORE_SANITIZED
  constexpr int kCount = 1500;
  const std::string timeout = "40000";
#else
  constexpr int kCount = 3000;
  const std::string timeout = "10000";
#endif
  test::EngineProcess engine({"--receipt-delay", "2500"});
  const std::string port = std::to_string(engine.Port());
  const std::string store = "sqlite:" + (dir / "receipts.sqlite");
  {
    Peer doomed({port, store, "doomed", std::to_string(kCount), "--hold"});
    ASSERT_EQ(doomed.Line(), "sent");
    doomed.Kill();
  }
  std::string expect;
  for (int i = 0; i < kCount; ++i) expect += (i ? "," : "") + ("doomed-" + std::to_string(i));
  Peer next({port, store, "next", "0", "--expect", expect, "--timeout", timeout});
  bool done = false;
  const auto reports = next.Reports(done);
  EXPECT_TRUE(done);
  EXPECT_EQ(reports.size(), static_cast<std::size_t>(kCount));
  std::size_t delivered = 0;
  for (const auto& [id, codes] : reports) delivered += codes == "0";
  EXPECT_EQ(delivered, static_cast<std::size_t>(kCount));
}

TEST(ReceiptStoreEndToEnd, AStoreThatFailsIsToldOnceMessagesGoOnAndItIsUsedOnceItWorks) {
  test::TempDir dir;
  test::RedisServer redis;
  redis.Stop();
  const std::string blocked = dir / "blocked";
  std::ofstream(blocked) << "a file where the store's folder should be";
  const struct {
    const char* name;
    std::string store;
    std::string says;
    std::function<void()> fix;
  } cases[] = {
      {"sqlite", "sqlite:" + blocked + "/receipts.sqlite", "Not a directory", [&] { std::remove(blocked.c_str()); }},
      {"redis", redis.Url(), "Redis at 127.0.0.1:" + std::to_string(redis.Port()), [&] { redis.Start(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::EngineProcess engine({"--receipt-delay", "800"});
    driver::IoThread io;
    io.Start();
    auto first = std::make_unique<Instance>(io, StoreConfig(c.store), engine.Port());
    first->Connect();
    ASSERT_TRUE(first->WaitOnline());
    ASSERT_TRUE(first->Log().WaitFor("unknownError", "will not survive a restart of this program"));
    for (const auto& n : first->Log().All()) {
      if (n.command != "unknownError") continue;
      EXPECT_NE(n.payload.find(c.says), std::string::npos) << n.payload;
    }
    for (int i = 0; i < 5; ++i) first->Send("early-" + std::to_string(i));
    ASSERT_TRUE(first->WaitForFinal(Ids("early", 5), 5s));  // reported all the same, from memory
    EXPECT_EQ(first->Count("unknownError"), 1u);

    c.fix();
    std::this_thread::sleep_for(600ms);  // the store is tried again every 200 ms here
    first->Send("late-0");
    ASSERT_TRUE(first->Log().WaitFor("sendSuccess", "late-0;"));
    first.reset();
    Instance next(io, StoreConfig(c.store), engine.Port());
    next.Connect();
    ASSERT_TRUE(next.WaitOnline());
    EXPECT_TRUE(next.WaitForFinal({"late-0"}, 5s));
    EXPECT_EQ(next.Count("unknownError"), 0u);
  }
}

// What a program sends while its store is down is written once the store is back: a restart
// after that still gets the reports.
TEST(ReceiptStoreEndToEnd, WhatWasSentWhileTheStoreWasDownIsWrittenOnceItIsBack) {
  test::TempDir dir;
  test::RedisServer redis;
  redis.Stop();
  const std::string blocked = dir / "blocked";
  std::ofstream(blocked) << "a file where the store's folder should be";
  const std::string file = blocked + "/receipts.sqlite";
  constexpr int kDown = 5;
  const struct {
    const char* name;
    std::string store;
    std::function<void()> fix;
    std::function<long long()> entries;  // in the store now
  } cases[] = {
      {"sqlite", "sqlite:" + file, [&] { std::remove(blocked.c_str()); },
       [&] {
         sqlite3* db = nullptr;
         long long n = -1;
         if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
           sqlite3_stmt* s = nullptr;
           if (sqlite3_prepare_v2(db, "SELECT COUNT(DISTINCT message) FROM receipts", -1, &s, nullptr) == SQLITE_OK &&
               sqlite3_step(s) == SQLITE_ROW) {
             n = sqlite3_column_int64(s, 0);
           }
           sqlite3_finalize(s);
         }
         sqlite3_close(db);
         return n;
       }},
      {"redis", redis.Url(), [&] { redis.Start(); },
       [&] {
         return std::atoll(redis.Command({"EVAL", "return #redis.call('KEYS', 'tavroclient:i:*')", "0"}).c_str());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::EngineProcess engine({"--receipt-delay", "3000"});
    driver::IoThread io;
    io.Start();
    auto first = std::make_unique<Instance>(io, StoreConfig(c.store), engine.Port());
    first->Connect();
    ASSERT_TRUE(first->WaitOnline());
    ASSERT_TRUE(first->Log().WaitFor("unknownError", "cannot be used"));
    for (int i = 0; i < kDown; ++i) first->Send("down-" + std::to_string(i));
    ASSERT_TRUE(first->Log().WaitFor("sendSuccess", "", kDown));

    c.fix();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (c.entries() < kDown && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(c.entries(), kDown);
    first.reset();  // before the final receipts
    Instance next(io, StoreConfig(c.store), engine.Port());
    next.Connect();
    ASSERT_TRUE(next.WaitOnline());
    ASSERT_TRUE(next.WaitForFinal(Ids("down", kDown), 6s));
    for (const auto& [id, codes] : next.Reports()) EXPECT_EQ(codes, "0") << id;
  }
}

}  // namespace
}  // namespace tavro
