/*
 * Provides the process-wide steady clock, and wakes a condition variable's waiters through a clock
 * subscription that lasts as long as its ClockWaker.
 */
#include "engine/Clock.h"

namespace tavro::engine {
namespace {

class SteadyClock : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  bool Real() const override { return true; }
  std::uint64_t Subscribe(std::function<void()>) override { return 0; }
  void Unsubscribe(std::uint64_t) override {}
};

}  // namespace

Clock& SystemClock() {
  static SteadyClock clock;
  return clock;
}

ClockWaker::ClockWaker(Clock& clock, std::mutex& mutex, std::condition_variable& condition)
    : clock_(clock), id_(clock.Subscribe([&mutex, &condition] {
        // Held while notifying, so a waiter between checking its condition and sleeping cannot
        // miss the wake-up.
        std::lock_guard lock(mutex);
        condition.notify_all();
      })) {}

ClockWaker::~ClockWaker() { clock_.Unsubscribe(id_); }

}  // namespace tavro::engine
