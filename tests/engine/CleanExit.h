// The engine must end cleanly on SIGTERM whatever it still holds (sessions, held messages,
// receipts due, parked submits): under the sanitizers a leak or a fault at exit shows here.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/EngineProcess.h"

namespace tavro::test {

inline void ExpectCleanExit(EngineProcess& engine) {
  engine.Stop();
  EXPECT_EQ(engine.ExitCode(), 0) << "tavro-engine did not exit cleanly on SIGTERM (see its stderr)";
}

}  // namespace tavro::test
