// The two Id sequences, SMS IDs (NextSmsId, the Id of a new envelope) and the Ids of the
// driver's envelopes (NextEnvelopeId): range, spread, and use from several threads. That none
// repeats over the whole range is EnvelopeIdUniqueTest.cpp, and across processes
// SmsIdProcessesTest.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "envelope/unEnvelope.h"

namespace tavro {
namespace {

constexpr std::int64_t kIdLimit = 9999999;  // Ids are 0 to 9999998

struct Sequence {
  const char* name;
  AnsiString (*next)();
};
constexpr Sequence kSequences[] = {{"NextSmsId", &NextSmsId}, {"NextEnvelopeId", &NextEnvelopeId}};

// Parses an Id, failing the test unless it is canonical decimal in range.
std::int64_t ParseId(const AnsiString& id) {
  EXPECT_FALSE(id.empty());
  EXPECT_LE(id.size(), 7u) << id;
  EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) << id;
  EXPECT_TRUE(id == "0" || id.front() != '0') << "leading zero: " << id;
  const std::int64_t value = id.empty() ? -1 : std::stoll(id);
  EXPECT_GE(value, 0);
  EXPECT_LT(value, kIdLimit);
  return value;
}

void ExpectInRangeAndSpreadEvenly(AnsiString (*next)()) {
  constexpr int kDraws = 200000;
  constexpr int kBuckets = 20;
  std::array<int, kBuckets> buckets{};
  std::array<int, 10> lastDigit{};
  std::int64_t lo = kIdLimit, hi = -1;
  for (int i = 0; i < kDraws; ++i) {
    const std::int64_t v = ParseId(next());
    if (v < 0 || v >= kIdLimit) return;  // already reported
    ++buckets[static_cast<std::size_t>(v * kBuckets / kIdLimit)];
    ++lastDigit[static_cast<std::size_t>(v % 10)];
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // Both ends of the range are reached.
  EXPECT_LT(lo, 1000);
  EXPECT_GT(hi, kIdLimit - 1000);

  // Chi-square against the uniform distribution; the limits lie far beyond the 1e-6 quantile.
  auto chiSquare = [](const auto& counts) {
    const double expected = static_cast<double>(kDraws) / static_cast<double>(counts.size());
    double sum = 0;
    for (const int n : counts) sum += (n - expected) * (n - expected) / expected;
    return sum;
  };
  EXPECT_LT(chiSquare(buckets), 70.0);    // 19 degrees of freedom
  EXPECT_LT(chiSquare(lastDigit), 50.0);  // 9 degrees of freedom
}

// Successive Ids drawn from a counter must not follow one another: the pair of buckets of each
// Id and the next is uniform too (a serial test over 10 x 10 cells).
void ExpectConsecutiveUnrelated(AnsiString (*next)()) {
  constexpr int kDraws = 100000;
  std::array<int, 100> pairs{};
  std::int64_t previous = ParseId(next());
  for (int i = 0; i < kDraws; ++i) {
    const std::int64_t v = ParseId(next());
    ++pairs[static_cast<std::size_t>(previous * 10 / kIdLimit * 10 + v * 10 / kIdLimit)];
    previous = v;
  }
  const double expected = kDraws / 100.0;
  double chiSquare = 0;
  for (const int n : pairs) chiSquare += (n - expected) * (n - expected) / expected;
  EXPECT_LT(chiSquare, 180.0);  // 99 degrees of freedom; far beyond the 1e-6 quantile
}

TEST(EnvelopeId, IdsAreInRangeAndSpreadEvenly) {
  for (const Sequence& sequence : kSequences) {
    SCOPED_TRACE(sequence.name);
    ExpectInRangeAndSpreadEvenly(sequence.next);
  }
}

TEST(EnvelopeId, ConsecutiveIdsAreUnrelated) {
  for (const Sequence& sequence : kSequences) {
    SCOPED_TRACE(sequence.name);
    ExpectConsecutiveUnrelated(sequence.next);
  }
}

TEST(EnvelopeId, SeveralThreadsDrawIndependentIds) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 10000;
  // Per thread, the SMS IDs of new envelopes (as the component draws them) and driver Ids.
  std::vector<std::vector<AnsiString>> smsIds(kThreads), envelopeIds(kThreads);
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&smsIds, &envelopeIds, t] {
        const auto i = static_cast<std::size_t>(t);
        for (int n = 0; n < kPerThread; ++n) {
          smsIds[i].push_back(TEnvelope("t").Id);
          envelopeIds[i].push_back(NextEnvelopeId());
        }
      });
    }
    for (std::thread& th : threads) th.join();
  }
  for (const auto* lists : {&smsIds, &envelopeIds}) {
    std::unordered_set<AnsiString> seen;
    for (const auto& list : *lists) {
      for (const AnsiString& id : list) {
        ParseId(id);
        seen.insert(id);
      }
    }
    // None repeats, whichever thread drew it.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kPerThread));
  }
}

}  // namespace
}  // namespace tavro
