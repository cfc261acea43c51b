// Every Id of the range once before any repeats: the first 9,999,999 driver envelope Ids of a
// process. Its own executable, so that its draws are the process's first. The SMS IDs walk the
// same permutation in blocks: tests/platform/SharedIdSequenceTest.cpp.
#include <gtest/gtest.h>

#include <charconv>
#include <string>
#include <vector>

#include "envelope/unEnvelope.h"

namespace tavro {
namespace {

constexpr std::uint32_t kIdLimit = 9999999;  // Ids are 0 to 9999998

TEST(EnvelopeIdUnique, EveryIdOfTheRangeOnceBeforeAnyRepeats) {
  std::vector<bool> seen(kIdLimit, false);
  std::uint32_t firstRepeat = 0;
  std::uint32_t outOfRange = 0;
  for (std::uint32_t i = 0; i < kIdLimit; ++i) {
    const AnsiString id = NextEnvelopeId();
    std::uint32_t value = kIdLimit;
    const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value);
    if (error != std::errc() || end != id.data() + id.size() || value >= kIdLimit || (id.size() > 1 && id[0] == '0')) {
      ++outOfRange;
      continue;
    }
    if (seen[value] && firstRepeat == 0) firstRepeat = i + 1;
    seen[value] = true;
  }
  EXPECT_EQ(outOfRange, 0u);
  EXPECT_EQ(firstRepeat, 0u) << "draw " << firstRepeat << " repeated an earlier Id";

  // Past the whole range the Ids go on, in range and still random-looking.
  for (int i = 0; i < 1000; ++i) {
    const AnsiString id = NextEnvelopeId();
    ASSERT_LT(std::stoul(id), kIdLimit) << id;
  }
}

}  // namespace
}  // namespace tavro
