// At most N submits in any second on a link, spaced evenly: one every 1/N s, with room for a
// small burst (two to ten submits) so that a timer that fires late does not cost the link its
// rate. A log of the last N submits keeps the hard bound: no window of one second, wherever it
// starts, ever holds more than N. An SMSC that reports congestion (congestion_state) gets a
// share of the rate: the spacing grows, the bound stays.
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

  // The share of the rate in use from now on, 1 to 100 percent.
  void SetShare(unsigned percent);
  unsigned Share() const { return share_; }
  // Submits that may go at once after a quiet spell.
  unsigned Burst() const { return burst_; }

 private:
  Clock::duration Tolerance() const { return interval_ * static_cast<int>(burst_ - 1); }

  unsigned perSecond_;
  unsigned burst_ = 1;
  unsigned share_ = 100;
  Clock::duration interval_{};  // between two submits at the current share
  // When the next submit is due on the even schedule; it may go up to Tolerance() earlier.
  Clock::time_point due_{};
  std::vector<Clock::time_point> spent_;  // a ring of the last perSecond_ takes, oldest at head_
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace tavro::driver
