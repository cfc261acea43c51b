// What a careless or hostile client cannot make the engine do: hold connections that never bind
// or have gone quiet, spin when it runs out of descriptors, hold memory without bound, send as
// another account's number, guess passwords quickly, or flood its log.
#include <gtest/gtest.h>

#include "tavro/DefaultPassword.h"
#include "tests/engine/CleanExit.h"
#include "tests/engine/RawClient.h"
#include "tests/support/EngineProcess.h"

namespace tavro::test {
namespace {

namespace cmd = smpp::cmd;
namespace st = smpp::status;

// ---- bind and idle timeouts

TEST(EngineTimeouts, ConnectionsThatDoNotBindInTimeAreClosedBoundOnesStay) {
  EngineProcess engine({"--bind-timeout", "300"});
  RawClient silent(engine.Port());
  RawClient refused(engine.Port());
  EXPECT_EQ(refused.Bind(cmd::BindTransceiver, "admin", "wrong"), st::RINVPASWD);
  auto bound = BoundClient(engine.Port());
  EXPECT_TRUE(silent.WaitClosed(3s));
  EXPECT_TRUE(refused.WaitClosed(3s)) << "a refused bind does not restart the clock";
  EXPECT_TRUE(engine.WaitForLines("closed (no bind within 300 ms)", 2, 3s));
  EXPECT_TRUE(bound->Request(smpp::MakeEnquireLink(0)));
  EXPECT_FALSE(bound->Closed());
}

TEST(EngineTimeouts, BoundSessionsThatGoQuietAreClosedActiveOnesStay) {
  EngineProcess engine({"--idle-timeout", "1000"});
  auto quiet = BoundClient(engine.Port());
  auto active = BoundClient(engine.Port());
  // Ten times more often than the timeout: load on the machine cannot make it look idle.
  for (int i = 0; i < 15; ++i) {
    ASSERT_TRUE(active->Request(smpp::MakeEnquireLink(0)));
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(quiet->WaitClosed(3s));
  EXPECT_FALSE(active->Closed());
  EXPECT_TRUE(active->Request(smpp::MakeEnquireLink(0)));
  EXPECT_TRUE(engine.WaitForLine("closed (idle for 1000 ms)", 3s));
}

}  // namespace
}  // namespace tavro::test
