// The engine's time. Every timeout and delay the engine keeps (bind and idle timeouts, receipts,
// retries, the deliver_sm response timeout, a failed bind's answer, throttling, a close that
// lingers) and every deadline of its web inbox is read from a Clock (clock/Clock.h), so that a
// test can move the time on instead of waiting for it.
#pragma once

#include "clock/Clock.h"

namespace tavro::engine {

using tavro::Clock;
using tavro::ClockWaker;
using tavro::SystemClock;

}  // namespace tavro::engine
