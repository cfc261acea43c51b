// The rate limit on virtual time: never more than N takes in any one-second window, wherever
// it starts, spaced evenly rather than in bursts, and the full rate when the sender keeps up.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>

#include "driver/RateLimiter.h"

namespace tavro::driver {
namespace {

using namespace std::chrono_literals;
using Clock = RateLimiter::Clock;

TEST(RateLimiter, NoLimitTakesEverything) {
  RateLimiter unlimited;
  EXPECT_FALSE(unlimited.Limited());
  const Clock::time_point t{};
  for (int i = 0; i < 100000; ++i) ASSERT_TRUE(unlimited.TryTake(t));
}

TEST(RateLimiter, TakesAreSpacedEvenlyAfterABurstOfAFew) {
  // 50 a second: a burst of two, then one every 20 ms, never the whole second's worth at once.
  RateLimiter limiter(50);
  EXPECT_EQ(limiter.Burst(), 2u);
  const Clock::time_point t0 = Clock::time_point{} + 10s;
  EXPECT_TRUE(limiter.TryTake(t0));
  EXPECT_TRUE(limiter.TryTake(t0));
  EXPECT_FALSE(limiter.TryTake(t0));
  EXPECT_FALSE(limiter.TryTake(t0 + 19ms));
  EXPECT_EQ(limiter.NextFree(), t0 + 20ms);
  EXPECT_TRUE(limiter.TryTake(t0 + 20ms));
  EXPECT_FALSE(limiter.TryTake(t0 + 20ms));
  EXPECT_EQ(limiter.NextFree(), t0 + 40ms);
  // A timer that fires late is made up for by the burst's room, and the schedule holds.
  EXPECT_TRUE(limiter.TryTake(t0 + 45ms));
  EXPECT_TRUE(limiter.TryTake(t0 + 60ms));
  EXPECT_EQ(limiter.NextFree(), t0 + 80ms);
  // After a quiet spell (a lost link, say) only the burst goes at once again.
  const Clock::time_point t1 = t0 + 30s;
  EXPECT_TRUE(limiter.TryTake(t1));
  EXPECT_TRUE(limiter.TryTake(t1));
  EXPECT_FALSE(limiter.TryTake(t1));
}

TEST(RateLimiter, ABusySenderGetsNoMoreThanItsShareOfAnyTenthOfASecond) {
  for (unsigned n : {1u, 10u, 50u, 400u, 5000u}) {
    RateLimiter limiter(n);
    Clock::time_point now = Clock::time_point{} + 1s;
    std::deque<Clock::time_point> taken;  // within the last 100 ms
    std::size_t most = 0;
    for (const Clock::time_point end = now + 5s; now < end; now += 100us) {
      while (limiter.TryTake(now)) {
        while (!taken.empty() && taken.front() + 100ms <= now) taken.pop_front();
        taken.push_back(now);
        most = std::max(most, taken.size());
      }
    }
    EXPECT_LE(most, n / 10 + limiter.Burst()) << "n=" << n;
  }
}

TEST(RateLimiter, ACongestedSmscGetsAShareOfTheRate) {
  RateLimiter limiter(100);
  limiter.SetShare(25);
  const Clock::time_point t0 = Clock::time_point{} + 10s;
  std::size_t taken = 0;
  for (Clock::time_point now = t0; now < t0 + 10s; now += 1ms) {
    while (limiter.TryTake(now)) ++taken;
  }
  EXPECT_GE(taken, 245u);
  EXPECT_LE(taken, 255u);
  limiter.SetShare(100);
  EXPECT_EQ(limiter.Share(), 100u);
  limiter.SetShare(0);
  EXPECT_EQ(limiter.Share(), 1u) << "a share of nothing would stop the link for good";
}

TEST(RateLimiter, NoWindowOfOneSecondEverHoldsMoreThanN) {
  for (unsigned n : {1u, 7u, 50u, 1000u}) {
    RateLimiter limiter(n);
    std::mt19937 random(n);
    std::uniform_int_distribution<int> step(0, static_cast<int>(50'000 / n));  // µs between tries
    Clock::time_point now = Clock::time_point{} + 1s;
    std::deque<Clock::time_point> taken;  // within the last second
    std::size_t total = 0;
    const Clock::time_point end = now + 20s;
    while (now < end) {
      if (limiter.TryTake(now)) {
        while (!taken.empty() && taken.front() + 1s <= now) taken.pop_front();
        taken.push_back(now);
        ASSERT_LE(taken.size(), n) << "n=" << n;
        ++total;
      } else {
        ASSERT_GT(limiter.NextFree(), now);
      }
      now += std::chrono::microseconds(step(random));
    }
    // A sender that tries often enough gets (nearly) the whole rate.
    EXPECT_GE(total, std::size_t{n} * 20 * 95 / 100) << "n=" << n;
    EXPECT_LE(total, std::size_t{n} * 20) << "n=" << n;
  }
}

}  // namespace
}  // namespace tavro::driver
