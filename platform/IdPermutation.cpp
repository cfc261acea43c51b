#include "platform/IdPermutation.h"

#include <bit>
#include <chrono>
#include <random>

namespace tavro {
namespace {

// splitmix64's finaliser: a strong 64-bit mix.
std::uint64_t Mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

IdPermutation::IdPermutation(std::uint64_t key, std::uint32_t bound) : key_(key), bound_(bound < 2 ? 2 : bound) {
  const unsigned bits = static_cast<unsigned>(std::bit_width(bound_ - 1));
  halfBits_ = (bits + 1) / 2;
  halfMask_ = static_cast<std::uint32_t>((std::uint64_t{1} << halfBits_) - 1);
  for (std::size_t r = 0; r < kRounds; ++r) roundKeys_[r] = Mix64(key_ + r + 1);
}

std::uint32_t IdPermutation::Permute(std::uint32_t x) const {
  std::uint32_t left = x >> halfBits_;
  std::uint32_t right = x & halfMask_;
  for (const std::uint64_t key : roundKeys_) {
    const auto f = static_cast<std::uint32_t>(Mix64(key ^ right) >> (64 - halfBits_));
    const std::uint32_t next = left ^ f;
    left = right;
    right = next;
  }
  return left << halfBits_ | right;
}

std::uint32_t IdPermutation::At(std::uint64_t position) const {
  // Walking the cycle from a number inside the range always comes back inside it.
  std::uint32_t x = static_cast<std::uint32_t>(position % bound_);
  do {
    x = Permute(x);
  } while (x >= bound_);
  return x;
}

std::uint64_t RandomKey() {
  const auto wall = std::chrono::system_clock::now().time_since_epoch();
  const auto mono = std::chrono::steady_clock::now().time_since_epoch();
  std::uint64_t key =
      Mix64(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count())) ^
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(mono).count());
  try {
    std::random_device device;
    key ^= Mix64((std::uint64_t{device()} << 32) | device());
  } catch (...) {
    // No entropy source: the clocks alone.
  }
  return key;
}

}  // namespace tavro
