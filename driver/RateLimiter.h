// At most N submits in any second on a link. A bucket of N tokens in which every token spent
// comes back exactly one second later: bursts of up to N go at once, and no window of one
// second, wherever it starts, ever holds more than N.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

namespace tavro::driver {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // 0: no limit.
  explicit RateLimiter(unsigned perSecond = 0);

  bool Limited() const { return perSecond_ != 0; }
  // Takes a token when one is free at now.
  bool TryTake(Clock::time_point now);
  // When a token is free again: a time in the past while one is free now.
  Clock::time_point NextFree() const;

 private:
  unsigned perSecond_;
  std::vector<Clock::time_point> spent_;  // a ring of the last perSecond_ takes, oldest at head_
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace tavro::driver
