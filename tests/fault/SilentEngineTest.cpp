// The engine keeps the link open but stops answering. With a short response timeout the
// driver must give up on what it wrote, drop the dead link, bind again, and send the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "FaultClient.h"
#include "tests/support/EngineProcess.h"

namespace tavro::test {
namespace {

constexpr std::size_t kDriverWindow = 64;
// Short, so that a stall costs little; longer under the sanitizers, where a slowed engine could
// otherwise miss it while it is still answering.
const milliseconds kResponseTimeout = ScaledTime(milliseconds(500), milliseconds(2'000));

class DriverConfig : public ::testing::Environment {
 public:
  void SetUp() override {
    SetDriverConfig("window=" + std::to_string(kDriverWindow) +
                    ",response_timeout_ms=" + std::to_string(kResponseTimeout.count()));
  }
};
const auto* const kDriverConfig = ::testing::AddGlobalTestEnvironment(new DriverConfig);

TEST(SilentEngine, UnansweredSubmitsFailAndTheRestGoOutAfterReconnecting) {
  const std::size_t messages = Scaled(20'000, 4'000);
  // PDUs from the client per session (submits and receipt answers) before the engine goes quiet.
  const std::size_t quietAfter = Scaled(15'000, 5'000);
  const milliseconds linkBack = ScaledTime(milliseconds(2'000), milliseconds(10'000));
  // A stall costs the response timeout twice (the submits, then the enquire_link that probes the
  // link) and a reconnection.
  const milliseconds stall = 4 * kResponseTimeout + ScaledTime(milliseconds(8'000), milliseconds(20'000));

  EngineProcess engine({"--quiet", "--stop-answering-after", std::to_string(quietAfter)});
  FaultClient client(engine.Port());
  ASSERT_TRUE(client.Connect(linkBack)) << client.Describe();

  ASSERT_TRUE(client.SendAll(messages, 2'000, stall)) << client.Ledger().Summary() << "\n" << client.Describe();
  ASSERT_TRUE(client.WaitSettled(ScaledTime(milliseconds(20'000), milliseconds(60'000))))
      << client.Ledger().Summary() << "\n"
      << client.Describe();
  const OutcomeLedger& ledger = client.Ledger();
  // A quiet link takes down what was written to it: the window that timed out, and at most one
  // more window written meanwhile, which goes when the link is dropped. A link that goes quiet
  // while binding has nothing written to it, and reports its loss as a failed connection.
  auto deadLinks = [&] {
    const auto noResponse = client.Errors().find(kErrorNoResponse);
    return std::max(client.LinkLosses(), noResponse == client.Errors().end() ? 0 : noResponse->second);
  };
  auto accounted = [&] {
    return ledger.RejectedCount() <= 2 * kDriverWindow * deadLinks() && client.Connects() >= client.LinkLosses() + 1;
  };
  // The last messages may have timed out on a link that went quiet near the end: its loss is
  // counted once the probe of that link has run out too, and then it binds again.
  client.PumpUntil(accounted, 2 * kResponseTimeout + linkBack);

  EXPECT_TRUE(ledger.Check().Clean()) << ledger.Summary();
  EXPECT_GE(client.LinkLosses(), 1u) << "the engine never went quiet: " << client.Describe();
  EXPECT_TRUE(client.Errors().contains(kErrorNoResponse)) << "the dead link was not reported: " << client.Describe();
  EXPECT_GE(client.Connects(), client.LinkLosses() + 1) << client.Describe();
  // From the moment the link is declared dead until it is bound again.
  EXPECT_LT(client.LongestOutage(), linkBack) << client.Describe();
  EXPECT_LE(ledger.RejectedCount(), 2 * kDriverWindow * deadLinks()) << client.Describe();
  EXPECT_GT(ledger.AcceptedCount(), messages / 2) << ledger.Summary();
}

}  // namespace
}  // namespace tavro::test
