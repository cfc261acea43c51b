// The engine's clock for tests: it stands still until the test moves it on.
#pragma once

#include "engine/Clock.h"
#include "tests/support/ManualClock.h"

namespace tavro::test {

using ManualClock = ManualClockOf<engine::Clock>;

}  // namespace tavro::test
