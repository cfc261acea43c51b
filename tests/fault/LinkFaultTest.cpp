// The link goes away under load: the engine is killed and comes back, or it closes the link
// itself. Every message sent must end exactly once, the link must come back by itself, and
// messages that were still queued must go out on the new link rather than fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FaultClient.h"
#include "tests/support/EngineProcess.h"

namespace tavro::test {
namespace {

// The driver's window, set here so that the test knows how many messages a lost link can take
// down with it: only those written and not yet answered.
constexpr std::size_t kDriverWindow = 64;

class DriverConfig : public ::testing::Environment {
 public:
  void SetUp() override { SetDriverConfig("window=" + std::to_string(kDriverWindow)); }
};
const auto* const kDriverConfig = ::testing::AddGlobalTestEnvironment(new DriverConfig);

const std::size_t kMessages = Scaled(20'000, 4'000);
// Sends that may be under way at once: far beyond the driver's window, so messages queue.
constexpr std::size_t kInFlight = 2'000;
const milliseconds kStall = ScaledTime(milliseconds(10'000), milliseconds(30'000));
const milliseconds kSettle = ScaledTime(milliseconds(20'000), milliseconds(60'000));
// How soon the link must be back once the engine is reachable again.
const milliseconds kLinkBack = ScaledTime(milliseconds(2'000), milliseconds(10'000));

TEST(LinkFault, EngineKilledAndRestartedLosesNothingQueued) {
  EngineProcess engine({"--quiet"});
  FaultClient client(engine.Port());
  ASSERT_TRUE(client.Connect(kLinkBack)) << client.Describe();

  // Half the messages with the engine up, the last burst of them still queued in the driver
  // when the engine dies.
  ASSERT_TRUE(client.SendAll(kMessages / 2 - kInFlight, kInFlight, kStall)) << client.Ledger().Summary();
  for (std::size_t i = 0; i < kInFlight; ++i) client.Send();
  engine.Kill();
  ASSERT_TRUE(client.PumpUntil([&] { return client.LinkLosses() > 0; }, kStall))
      << "the driver did not notice the engine's death: " << client.Describe();

  // These are accepted while no engine is there at all: none of them can have been written.
  std::vector<std::string> whileDown;
  for (std::size_t i = 0; i < kMessages / 20; ++i) whileDown.push_back(client.Send());

  engine.Start();
  const Clock::time_point back = Clock::now();
  ASSERT_TRUE(client.PumpUntil([&] { return client.LastConnectAt() && *client.LastConnectAt() > back; },
                               kLinkBack + milliseconds(5'000)))
      << "the link did not come back: " << client.Describe();
  const auto linkBack = std::chrono::duration_cast<milliseconds>(*client.LastConnectAt() - back);
  EXPECT_LT(linkBack, kLinkBack) << "after the engine's return";

  ASSERT_TRUE(client.SendAll(kMessages - client.Ledger().SentCount(), kInFlight, kStall)) << client.Ledger().Summary();
  ASSERT_TRUE(client.WaitSettled(kSettle)) << client.Ledger().Summary() << "\n" << client.Describe();

  const OutcomeLedger& ledger = client.Ledger();
  EXPECT_TRUE(ledger.Check().Clean()) << ledger.Summary();
  EXPECT_EQ(ledger.SentCount(), kMessages);
  // Only what was written to the dead link may fail.
  EXPECT_LE(ledger.RejectedCount(), kDriverWindow * client.LinkLosses()) << client.Describe();
  std::size_t queuedNotAccepted = 0;
  for (const std::string& id : whileDown) {
    const OutcomeLedger::Entry entry = ledger.Of(id);
    if (entry.sent == 1 && entry.accepted != 1) ++queuedNotAccepted;  // an ID drawn twice proves nothing
  }
  EXPECT_EQ(queuedNotAccepted, 0u) << "of " << whileDown.size() << " messages queued while the engine was down";
}

TEST(LinkFault, EngineDropsTheLinkAgainAndAgain) {
  // Each session ends after this many PDUs from the client (submits and receipt answers), so a
  // run sees several drops.
  const std::size_t dropAfter = Scaled(9'000, 3'000);
  EngineProcess engine({"--quiet", "--drop-after", std::to_string(dropAfter)});
  FaultClient client(engine.Port());
  ASSERT_TRUE(client.Connect(kLinkBack)) << client.Describe();

  ASSERT_TRUE(client.SendAll(kMessages, kInFlight, kStall)) << client.Ledger().Summary() << "\n" << client.Describe();
  ASSERT_TRUE(client.WaitSettled(kSettle)) << client.Ledger().Summary() << "\n" << client.Describe();

  const OutcomeLedger& ledger = client.Ledger();
  EXPECT_TRUE(ledger.Check().Clean()) << ledger.Summary();
  EXPECT_GE(client.LinkLosses(), 1u) << "the engine never dropped the link: " << client.Describe();
  // The answers to the last receipts may cut the link once more after the last outcome: the
  // reconnection follows that loss.
  EXPECT_TRUE(client.PumpUntil([&] { return client.Connects() >= client.LinkLosses() + 1; }, kLinkBack))
      << client.Describe();
  EXPECT_LT(client.LongestOutage(), kLinkBack) << client.Describe();
  EXPECT_LE(ledger.RejectedCount(), kDriverWindow * client.LinkLosses()) << client.Describe();
  EXPECT_EQ(ledger.AcceptedCount() + ledger.RejectedCount(), kMessages);

  // What the host was told agrees with what the engine did: every submit it answered with a
  // message id was reported accepted, however the link was cut around it.
  engine.Stop();
  const std::optional<std::size_t> answered = EngineSummaryCount(engine, "submits");
  ASSERT_TRUE(answered) << "no summary line from the engine";
  EXPECT_EQ(ledger.AcceptedCount(), *answered) << ledger.Summary() << "\n" << client.Describe();
}

}  // namespace
}  // namespace tavro::test
