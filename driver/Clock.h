// The driver's time. Every deadline of a session (connect, response, enquire_link and unbind
// timeouts, the pause between attempts, a notification offered again, held receipts, the
// throughput's spacing) is read on the I/O thread through IoClock, from the Clock of the
// IoThread that runs it, so that a test can move the time on instead of waiting for it. A host's
// I/O thread runs on the steady clock; a test's clock stands still until the test moves it, and
// then wakes the deadlines that wait (driver/Deadline.h).
#pragma once

#include <chrono>

#include "clock/Clock.h"

namespace tavro::driver {

using tavro::Clock;
using tavro::SystemClock;

// The time of the thread that calls it, as a std::chrono clock: on an I/O thread, its
// IoThread's clock; on any other thread, the steady clock. The parts of a session, which run on
// the I/O thread only, read it as their Clock::now(), so that none of them needs a clock handed
// down.
struct IoClock {
  using duration = std::chrono::steady_clock::duration;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::steady_clock::time_point;
  static constexpr bool is_steady = true;

  static time_point now() { return Current().Now(); }
  static Clock& Current();
};

// While it lives, IoClock reads clock on the thread that made it.
class UseClock {
 public:
  explicit UseClock(Clock& clock);
  ~UseClock();
  UseClock(const UseClock&) = delete;
  UseClock& operator=(const UseClock&) = delete;

 private:
  Clock* previous_;
};

}  // namespace tavro::driver
