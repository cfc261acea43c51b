// A keyed permutation of the numbers 0..bound-1: walked by a position, it gives every number
// of the range once per bound positions, in an order that looks random and that only its key
// repeats.
//
// A balanced Feistel network permutes the numbers of the smallest even bit width that holds
// the range; cycle walking (permuting again while the result lies outside) keeps it inside,
// in fewer than two tries on average for 9,999,999 numbers in 24 bits.
#pragma once

#include <array>
#include <cstdint>

namespace tavro {

class IdPermutation {
 public:
  // bound from 2 to 2^32 - 1.
  IdPermutation(std::uint64_t key, std::uint32_t bound);

  // The number at this position; positions bound apart give the same number.
  std::uint32_t At(std::uint64_t position) const;

  std::uint64_t Key() const { return key_; }
  std::uint32_t Bound() const { return bound_; }

 private:
  // Four rounds with a strong round function make a pseudo-random permutation.
  static constexpr std::size_t kRounds = 4;

  std::uint32_t Permute(std::uint32_t x) const;

  std::uint64_t key_;
  std::uint32_t bound_;
  unsigned halfBits_;
  std::uint32_t halfMask_;
  std::array<std::uint64_t, kRounds> roundKeys_;
};

// 64 bits from std::random_device and the clocks (the clocks alone when the system has no
// entropy source), for keys.
std::uint64_t RandomKey();

}  // namespace tavro
