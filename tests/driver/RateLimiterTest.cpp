// The rate limit on virtual time: never more than N takes in any one-second window, wherever
// it starts, and the full rate when the sender keeps up.
#include <gtest/gtest.h>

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

TEST(RateLimiter, ABurstOfNThenTokensComeBackOneSecondAfterTheyWereSpent) {
  RateLimiter limiter(3);
  const Clock::time_point t0 = Clock::time_point{} + 10s;
  EXPECT_TRUE(limiter.TryTake(t0));
  EXPECT_TRUE(limiter.TryTake(t0 + 100ms));
  EXPECT_LE(limiter.NextFree(), t0 + 100ms);  // still one free
  EXPECT_TRUE(limiter.TryTake(t0 + 200ms));
  EXPECT_FALSE(limiter.TryTake(t0 + 999ms));
  EXPECT_EQ(limiter.NextFree(), t0 + 1s);
  EXPECT_TRUE(limiter.TryTake(t0 + 1s));
  EXPECT_FALSE(limiter.TryTake(t0 + 1050ms));
  EXPECT_EQ(limiter.NextFree(), t0 + 1100ms);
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
