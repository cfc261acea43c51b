// The engine pushes back: it throttles and reports its queue full, and the driver's own queue
// fills up. Refused submits are sent again; what the driver refuses outright reaches the host
// as a deferred rejection. Either way every message ends exactly once.
#include <gtest/gtest.h>

#include <string>

#include "FaultClient.h"
#include "tests/support/EngineProcess.h"

namespace tavro::test {
namespace {

// Small enough that a burst of sends overruns it.
constexpr std::size_t kQueueLimit = 1'000;

class DriverConfig : public ::testing::Environment {
 public:
  void SetUp() override { SetDriverConfig("queue_limit=" + std::to_string(kQueueLimit)); }
};
const auto* const kDriverConfig = ::testing::AddGlobalTestEnvironment(new DriverConfig);

const milliseconds kConnect = ScaledTime(milliseconds(2'000), milliseconds(10'000));
const milliseconds kStall = ScaledTime(milliseconds(10'000), milliseconds(30'000));

TEST(Throttle, RefusedSubmitsAreSentAgainUntilAccepted) {
  const std::size_t messages = Scaled(20'000, 4'000);
  // Submits a second, and every Nth submit answered "message queue full". The driver pauses the
  // whole link on either answer, so refusals are spaced to keep the run short.
  const std::size_t perSecond = Scaled(8'000, 2'000);
  EngineProcess engine({"--quiet", "--throttle", std::to_string(perSecond), "--queue-full-every", "997"});
  FaultClient client(engine.Port());
  ASSERT_TRUE(client.Connect(kConnect)) << client.Describe();

  // Below the driver's queue limit: this test is about the engine's refusals.
  ASSERT_TRUE(client.SendAll(messages, kQueueLimit / 2, kStall)) << client.Ledger().Summary() << "\n"
                                                                 << client.Describe();
  ASSERT_TRUE(client.WaitSettled(ScaledTime(milliseconds(30'000), milliseconds(60'000))))
      << client.Ledger().Summary() << "\n"
      << client.Describe();

  const OutcomeLedger& ledger = client.Ledger();
  EXPECT_TRUE(ledger.Check().Clean()) << ledger.Summary();
  // A refusal for load is not the message's fault: the driver sends it again, so none fails.
  EXPECT_EQ(ledger.AcceptedCount(), messages) << ledger.Summary() << "\n" << client.Describe();
  EXPECT_EQ(client.LinkLosses(), 0u) << client.Describe();
}

TEST(Throttle, DriverQueueFullIsADeferredRejection) {
  EngineProcess engine({"--quiet", "--throttle", "500"});
  FaultClient client(engine.Port());
  ASSERT_TRUE(client.Connect(kConnect)) << client.Describe();

  // A burst far beyond the queue limit, faster than a throttled engine can take it.
  const std::size_t burst = 3 * kQueueLimit;
  for (std::size_t i = 0; i < burst; ++i) client.Send();
  // The refusals arrive from the message loop, after the sends have returned.
  ASSERT_TRUE(client.WaitSettled(ScaledTime(milliseconds(30'000), milliseconds(60'000))))
      << client.Ledger().Summary() << "\n"
      << client.Describe();

  const OutcomeLedger& ledger = client.Ledger();
  EXPECT_TRUE(ledger.Check().Clean()) << ledger.Summary();
  const auto queueFull = client.Refusals().find("queue full");
  ASSERT_NE(queueFull, client.Refusals().end()) << client.Describe();
  // Every refusal was for the queue, each came with its rejection, and the queue took its fill.
  EXPECT_EQ(client.Refusals().size(), 1u) << client.Describe();
  EXPECT_EQ(ledger.RejectedCount(), queueFull->second) << client.Describe();
  EXPECT_GE(ledger.AcceptedCount(), kQueueLimit) << ledger.Summary();
}

}  // namespace
}  // namespace tavro::test
