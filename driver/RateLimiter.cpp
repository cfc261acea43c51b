#include "driver/RateLimiter.h"

#include <algorithm>
#include <cstdint>

namespace tavro::driver {
namespace {

// Room for a burst of about 20 ms of submits, at least two (so that a late timer is made up
// for) and at most ten (so that an SMSC never sees a clump).
unsigned BurstFor(unsigned perSecond) {
  if (perSecond <= 1) return 1;
  return std::min(perSecond, std::clamp(perSecond / 50, 2u, 10u));
}

}  // namespace

RateLimiter::RateLimiter(unsigned perSecond) : perSecond_(perSecond), burst_(BurstFor(perSecond)), spent_(perSecond) {
  SetShare(100);
}

void RateLimiter::SetShare(unsigned percent) {
  share_ = std::clamp(percent, 1u, 100u);
  if (perSecond_ == 0) return;
  // Rounded up, so that the spacing never allows more than the rate.
  const std::uint64_t perHundredSeconds = std::uint64_t{perSecond_} * share_;
  const std::uint64_t nanos = (100'000'000'000ull + perHundredSeconds - 1) / perHundredSeconds;
  interval_ = std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nanos));
}

bool RateLimiter::TryTake(Clock::time_point now) {
  if (perSecond_ == 0) return true;
  if (now < due_ - Tolerance()) return false;
  while (count_ > 0 && spent_[head_] + std::chrono::seconds(1) <= now) {
    head_ = head_ + 1 == spent_.size() ? 0 : head_ + 1;
    --count_;
  }
  if (count_ == spent_.size()) return false;
  std::size_t tail = head_ + count_;
  if (tail >= spent_.size()) tail -= spent_.size();
  spent_[tail] = now;
  ++count_;
  // After a quiet spell the schedule starts again from now: a burst, then the spacing.
  due_ = std::max(due_, now) + interval_;
  return true;
}

RateLimiter::Clock::time_point RateLimiter::NextFree() const {
  if (perSecond_ == 0) return Clock::time_point::min();
  const Clock::time_point spaced = due_ - Tolerance();
  if (count_ < spent_.size()) return spaced;
  return std::max(spaced, spent_[head_] + std::chrono::seconds(1));
}

}  // namespace tavro::driver
