// An engine that breaks the protocol on purpose, in each of its ways. The driver must not
// crash, must not grow with the abuse, must still end every message exactly once, and must
// work normally afterwards against a well-behaved engine.
#include <gtest/gtest.h>

#include <string>

#include "FaultClient.h"
#include "tests/support/EngineProcess.h"

namespace tavro::test {
namespace {

class DriverConfig : public ::testing::Environment {
 public:
  // Short timers, so that a round sees many links come and go.
  void SetUp() override { SetDriverConfig("response_timeout_ms=500,backoff_initial_ms=100,backoff_max_ms=500"); }
};
const auto* const kDriverConfig = ::testing::AddGlobalTestEnvironment(new DriverConfig);

const milliseconds kRound = ScaledTime(milliseconds(2'000), milliseconds(1'500));
const milliseconds kSettle = ScaledTime(milliseconds(10'000), milliseconds(30'000));
constexpr std::size_t kWindow = 200;
// At most this many messages a round: the ledger itself takes about 100 bytes per message, and
// the driver rightly keeps receipts it still expects, so the memory check needs few of both.
constexpr std::size_t kRoundMessages = 5'000;
// Memory a healthy driver may still take on after its first round (allocator caches, buffers
// reaching their working size), plus the ledger's share. A leak per link or per message, or a
// buffer sized by what a peer claims, shows as far more.
constexpr std::size_t kRssSlack = 4 * 1024 * 1024;

// Sends for the round's time against whatever the engine does, then switches off and waits
// until every message has ended.
void HostileRound(FaultClient& client) {
  client.Component().SetActive(true);
  const Clock::time_point end = Clock::now() + kRound;
  const std::size_t last = client.Ledger().SentCount() + kRoundMessages;
  while (Clock::now() < end && client.Ledger().SentCount() < last) {
    if (client.Ledger().Pending() < kWindow) {
      client.Send();
      ProcessMessages();
    } else {
      client.PumpFor(milliseconds(5));
    }
  }
  client.Disconnect();
  ASSERT_TRUE(client.WaitSettled(kSettle)) << client.Ledger().Summary() << "\n" << client.Describe();
  ASSERT_TRUE(client.PumpUntil([&] { return client.Component().ConnectionState() == "offline"; }, kSettle))
      << client.Describe();
}

class HostileEngine : public ::testing::TestWithParam<const char*> {};

TEST_P(HostileEngine, DriverSurvivesEndsEveryMessageAndStillWorks) {
  EngineProcess hostile({"--quiet", "--hostile", GetParam()});
  FaultClient client(hostile.Port());

  // The first round brings buffers and caches to their working size.
  ASSERT_NO_FATAL_FAILURE(HostileRound(client));
  const std::size_t rssAfterFirst = CurrentRssBytes();
  const std::size_t sentInFirst = client.Ledger().SentCount();
  ASSERT_NO_FATAL_FAILURE(HostileRound(client));
  ASSERT_NO_FATAL_FAILURE(HostileRound(client));
  const std::size_t rssAfterLast = CurrentRssBytes();

  const OutcomeLedger& ledger = client.Ledger();
  EXPECT_TRUE(ledger.Check().Clean()) << ledger.Summary();
  EXPECT_GT(sentInFirst, 0u);
  if (!SanitizedBuild()) {
    // The sanitizers keep freed memory in quarantine, so only the plain build can tell.
    EXPECT_LT(rssAfterLast, rssAfterFirst + kRssSlack)
        << "RSS grew from " << rssAfterFirst << " to " << rssAfterLast << " bytes over "
        << ledger.SentCount() - sentInFirst << " more messages; " << client.Describe();
  }

  // The same driver instance, now against an engine that behaves.
  EngineProcess normal({"--quiet"});
  client.Component().ServerPort = normal.Port();
  const std::size_t acceptedBefore = ledger.AcceptedCount();
  ASSERT_TRUE(client.Connect(ScaledTime(milliseconds(5'000), milliseconds(15'000)))) << client.Describe();
  const std::size_t afterwards = 200;
  ASSERT_TRUE(client.SendAll(afterwards, kWindow, kSettle)) << ledger.Summary();
  ASSERT_TRUE(client.WaitSettled(kSettle)) << ledger.Summary() << "\n" << client.Describe();
  EXPECT_EQ(ledger.AcceptedCount() - acceptedBefore, afterwards) << ledger.Summary() << "\n" << client.Describe();
  EXPECT_TRUE(ledger.Check().Clean()) << ledger.Summary();
}

INSTANTIATE_TEST_SUITE_P(Modes, HostileEngine,
                         ::testing::Values("bad-length", "short-length", "wrong-seq", "unsolicited", "truncated",
                                           "garbage"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           std::string name = param.param;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace tavro::test
