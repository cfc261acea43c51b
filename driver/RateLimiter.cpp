/*
 * Keeps the times of recent takes in a fixed ring: TryTake drops those at least one second old,
 * then records the new one if a slot is left.
 */
#include "driver/RateLimiter.h"

namespace tavro::driver {

RateLimiter::RateLimiter(unsigned perSecond) : perSecond_(perSecond), spent_(perSecond) {}

bool RateLimiter::TryTake(Clock::time_point now) {
  if (perSecond_ == 0) return true;
  while (count_ > 0 && spent_[head_] + std::chrono::seconds(1) <= now) {
    head_ = head_ + 1 == spent_.size() ? 0 : head_ + 1;
    --count_;
  }
  if (count_ == spent_.size()) return false;
  std::size_t tail = head_ + count_;
  // With 3 slots, head_ 2 and count_ 2, tail 4 wraps to 1.
  if (tail >= spent_.size()) tail -= spent_.size();
  spent_[tail] = now;
  ++count_;
  return true;
}

RateLimiter::Clock::time_point RateLimiter::NextFree() const {
  if (count_ < spent_.size()) return Clock::time_point::min();  // one is free now
  return spent_[head_] + std::chrono::seconds(1);
}

}  // namespace tavro::driver
