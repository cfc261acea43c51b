#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "driver/IdIndex.h"

namespace tavro::driver {
namespace {

std::vector<int> Values(const IdIndex<int>& index, std::uint64_t hash) {
  std::vector<int> out;
  index.ForEach(hash, [&](int v) { out.push_back(v); });
  return out;
}

TEST(IdIndex, AgreesWithAMultimapThroughInsertsErasesAndGrowth) {
  // Few distinct hashes, many of them on neighbouring slots and on the last slots, so runs are
  // long, wrap around the end and get shifted back on every erase.
  std::mt19937_64 rng(7);
  IdIndex<int> index;
  std::multimap<std::uint64_t, int> reference;  // keeps equal keys in insertion order
  int next = 0;
  // Phases that grow the table to a few thousand entries and empty most of it again.
  for (int round = 0; round < 40'000; ++round) {
    const bool growing = round / 4000 % 2 == 0;
    const std::uint64_t hash = 1 + rng() % 397 + (rng() % 2 ? 0 : (std::uint64_t{1} << 40) - 200);
    if (rng() % 4 < (growing ? 3u : 1u) || reference.empty()) {
      index.Insert(hash, next);
      reference.emplace(hash, next);
      ++next;
    } else {
      auto [first, last] = reference.equal_range(hash);
      if (first == last) {
        ASSERT_FALSE(index.Erase(hash, -1));
        continue;
      }
      const auto victim =
          std::next(first, static_cast<long>(rng() % static_cast<std::uint64_t>(std::distance(first, last))));
      ASSERT_TRUE(index.Erase(hash, victim->second));
      reference.erase(victim);
    }
    if (round % 97 == 0) {
      if (round % 2 == 0) index.ShrinkIfSparse();
      ASSERT_EQ(index.size(), reference.size());
      for (std::uint64_t h : {hash, hash + 1, std::uint64_t{2}}) {
        std::vector<int> expected;
        for (auto [it, end] = reference.equal_range(h); it != end; ++it) expected.push_back(it->second);
        ASSERT_EQ(Values(index, h), expected) << "round " << round;
      }
    }
  }
}

TEST(IdIndex, GivesMemoryBackOnceEmptied) {
  IdIndex<int> index;
  for (int i = 0; i < 100'000; ++i) index.Insert(IdHash(std::to_string(i)), i);
  const std::size_t grown = index.capacity();
  for (int i = 0; i < 100'000; ++i) ASSERT_TRUE(index.Erase(IdHash(std::to_string(i)), i));
  index.ShrinkIfSparse();
  EXPECT_LT(index.capacity(), grown / 100);
  EXPECT_EQ(index.size(), 0u);
  EXPECT_TRUE(Values(index, IdHash("5")).empty());
}

}  // namespace
}  // namespace tavro::driver
