// The table of failed binds per address: counts, forgets, stays bounded; and the delay it gives.
#include <gtest/gtest.h>

#include "engine/BindFailures.h"

namespace tavro::engine {
namespace {

using namespace std::chrono_literals;

// The delay is the base times two to the power of failures minus one, held at sixteen times: the
// fifth failure gives 1600ms and so does the sixth. The count of 1000 checks that the cap holds
// where plain doubling would overflow.
TEST(BindFailures, DelayDoublesWithEachFailureUpToSixteenTimes) {
  const std::pair<unsigned, std::chrono::milliseconds> cases[] = {{1, 100ms},  {2, 200ms},  {3, 400ms},    {4, 800ms},
                                                                  {5, 1600ms}, {6, 1600ms}, {1000, 1600ms}};
  for (const auto& [failures, delay] : cases) EXPECT_EQ(BindFailures::Delay(100ms, failures), delay) << failures;
  EXPECT_EQ(BindFailures::Delay(0ms, 7), 0ms);
}

TEST(BindFailures, CountsPerAddressAndForgetsAfterAQuietMinute) {
  BindFailures table;
  const auto a = asio::ip::make_address("192.0.2.1");
  const auto b = asio::ip::make_address("2001:db8::1");
  const Clock::TimePoint t0{};
  EXPECT_EQ(table.Add(a, t0), 1u);
  EXPECT_EQ(table.Add(a, t0 + 59s), 2u);
  EXPECT_EQ(table.Add(b, t0 + 59s), 1u);
  // Exactly kForgetAfter has passed since the last failure of a, and the count starts again at 1,
  // so the limit itself already counts as forgotten.
  EXPECT_EQ(table.Add(a, t0 + 59s + BindFailures::kForgetAfter), 1u);
}

TEST(BindFailures, HoldsAtMostItsCapacityAndKeepsTheNewest) {
  BindFailures table;
  const Clock::TimePoint t0{};
  // Adds 500 more addresses than fit, each distinct and one millisecond newer than the last.
  for (std::uint32_t i = 0; i < BindFailures::kCapacity + 500; ++i)
    table.Add(asio::ip::address_v4(0x0A000000u + i), t0 + std::chrono::milliseconds(i));
  EXPECT_EQ(table.Size(), BindFailures::kCapacity);
  const auto newest = asio::ip::address_v4(0x0A000000u + BindFailures::kCapacity + 499);
  // A count of 2 shows that the entry was kept; had it been dropped, this would be 1.
  EXPECT_EQ(table.Add(newest, t0 + 10s), 2u);
}

}  // namespace
}  // namespace tavro::engine
