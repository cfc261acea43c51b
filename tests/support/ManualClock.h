// A clock for tests (Base is the Clock of clock/Clock.h, as the engine and the driver name
// it): it stands still until the test moves it on, and then wakes whoever waits for a deadline,
// so that a timeout is tested without waiting for it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace tavro::test {

template <typename Base>
class ManualClockOf : public Base {
 public:
  using TimePoint = typename Base::TimePoint;
  using Duration = typename Base::Duration;

  TimePoint Now() const override { return TimePoint(Duration(now_.load())); }
  bool Real() const override { return false; }
  std::uint64_t Subscribe(std::function<void()> wake) override {
    std::lock_guard lock(mutex_);
    wakers_.emplace(++lastId_, std::move(wake));
    return lastId_;
  }
  void Unsubscribe(std::uint64_t id) override {
    std::lock_guard lock(mutex_);
    wakers_.erase(id);
  }
  void Advance(Duration by) {
    now_ += by.count();
    std::lock_guard lock(mutex_);
    for (const auto& [id, wake] : wakers_) wake();
  }

 private:
  // Starts where the steady clock is, so that its times look like the real ones.
  std::atomic<typename Duration::rep> now_{std::chrono::steady_clock::now().time_since_epoch().count()};
  std::mutex mutex_;
  std::map<std::uint64_t, std::function<void()>> wakers_;
  std::uint64_t lastId_ = 0;
};

}  // namespace tavro::test
