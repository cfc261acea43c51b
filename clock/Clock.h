// Time that tests can move. The engine and the driver read every timeout and delay they keep
// from a Clock: the system's clock is the steady one; a test's clock stands still until the
// test moves it on, and then wakes whoever waits for a deadline, so that a timeout is tested
// without waiting for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace tavro {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  // Whether the time moves by itself (a real wait or a timer ends at its deadline), or only when
  // a test moves it (a wait ends when the clock calls its subscribers).
  virtual bool Real() const = 0;

  // wake() is called, on the thread that moves the clock, each time it has moved; the system's
  // clock never calls it. Keep the returned id for Unsubscribe(). wake() must not subscribe or
  // unsubscribe, and no one may hold a lock that wake() takes while calling Unsubscribe().
  virtual std::uint64_t Subscribe(std::function<void()> wake) = 0;
  virtual void Unsubscribe(std::uint64_t id) = 0;

  // Waits on condition (its lock held) until done() or the deadline; returns done().
  template <typename Done>
  bool WaitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                 Done done) const {
    while (!done()) {
      if (Now() >= deadline) return false;
      if (Real()) condition.wait_until(lock, deadline);
      else condition.wait(lock);
    }
    return true;
  }
};

// The steady clock of the machine.
inline Clock& SystemClock() {
  class SteadyClock final : public Clock {
   public:
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }
    bool Real() const override { return true; }
    std::uint64_t Subscribe(std::function<void()>) override { return 0; }
    void Unsubscribe(std::uint64_t) override {}
  };
  static SteadyClock clock;
  return clock;
}

// A subscription for as long as it lives: wakes condition (taking mutex first, so that no waiter
// misses it) whenever clock moves.
class ClockWaker {
 public:
  ClockWaker(Clock& clock, std::mutex& mutex, std::condition_variable& condition)
      : clock_(clock), id_(clock.Subscribe([&mutex, &condition] {
          std::lock_guard lock(mutex);
          condition.notify_all();
        })) {}
  ~ClockWaker() { clock_.Unsubscribe(id_); }
  ClockWaker(const ClockWaker&) = delete;
  ClockWaker& operator=(const ClockWaker&) = delete;

 private:
  Clock& clock_;
  std::uint64_t id_;
};

}  // namespace tavro
