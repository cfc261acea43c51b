#include "driver/Clock.h"

namespace tavro::driver {
namespace {

class SteadyClock : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  bool Real() const override { return true; }
  std::uint64_t Subscribe(std::function<void()>) override { return 0; }
  void Unsubscribe(std::uint64_t) override {}
};

thread_local Clock* current = nullptr;

}  // namespace

Clock& SystemClock() {
  static SteadyClock clock;
  return clock;
}

Clock& IoClock::Current() { return current != nullptr ? *current : SystemClock(); }

UseClock::UseClock(Clock& clock) : previous_(current) { current = &clock; }

UseClock::~UseClock() { current = previous_; }

}  // namespace tavro::driver
