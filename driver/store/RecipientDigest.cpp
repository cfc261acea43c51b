#include "driver/store/RecipientDigest.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>

namespace tavro::driver::store {
namespace {

std::string Hex(const unsigned char* bytes, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

std::uint64_t Rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

std::uint64_t Little64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// SipHash-2-4 (Aumasson and Bernstein): a keyed hash made for short inputs, with a 128-bit key.
// Written out here rather than taken from OpenSSL: it runs on the store's thread, which may
// still be at work while the process exits and OpenSSL's exit handler tears it down.
std::uint64_t SipHash24(const unsigned char key[16], const unsigned char* in, std::size_t size) {
  const std::uint64_t k0 = Little64(key), k1 = Little64(key + 8);
  std::uint64_t v0 = 0x736f6d6570736575ull ^ k0, v1 = 0x646f72616e646f6dull ^ k1;
  std::uint64_t v2 = 0x6c7967656e657261ull ^ k0, v3 = 0x7465646279746573ull ^ k1;
  auto round = [&] {
    v0 += v1;
    v1 = Rotl(v1, 13);
    v1 ^= v0;
    v0 = Rotl(v0, 32);
    v2 += v3;
    v3 = Rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotl(v1, 17);
    v1 ^= v2;
    v2 = Rotl(v2, 32);
  };
  const std::size_t whole = size - size % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    const std::uint64_t m = Little64(in + i);
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
  std::uint64_t last = static_cast<std::uint64_t>(size & 0xff) << 56;
  for (std::size_t i = 0; i < size % 8; ++i) last |= static_cast<std::uint64_t>(in[whole + i]) << (8 * i);
  v3 ^= last;
  round();
  round();
  v0 ^= last;
  v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string NewRecipientKey() {
  std::random_device random;  // the kernel's generator
  unsigned char key[16];
  for (std::size_t i = 0; i < sizeof key; i += 4) {
    const std::uint32_t r = random();
    std::memcpy(key + i, &r, 4);
  }
  return Hex(key, sizeof key);
}

static void KeyBytes(std::string_view key, unsigned char k[16]) {
  // The key's hexadecimal digits, as NewRecipientKey writes them; any other text (a key made
  // by hand) is folded into the 16 bytes as it is.
  std::fill(k, k + 16, 0);
  if (key.size() == 32 && std::all_of(key.begin(), key.end(), [](char c) { return DigitValue(c) >= 0; })) {
    for (std::size_t i = 0; i < 16; ++i) {
      k[i] = static_cast<unsigned char>(DigitValue(key[2 * i]) * 16 + DigitValue(key[2 * i + 1]));
    }
  } else {
    for (std::size_t i = 0; i < key.size(); ++i) k[i % 16] ^= static_cast<unsigned char>(key[i]);
  }
}

static std::string HexOf(std::uint64_t h) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(h >> (8 * i));
  return Hex(bytes, sizeof bytes);
}

std::uint64_t RecipientDigest(std::string_view key, std::string_view recipient) {
  RecipientHasher hasher;
  hasher.SetKey(key);
  return hasher.Digest(recipient);
}

void RecipientHasher::SetKey(std::string_view key) {
  if (key == key_ && !key_.empty()) return;
  key_.assign(key);
  KeyBytes(key, bytes_);
}

std::uint64_t RecipientHasher::Digest(std::string_view recipient) const {
  if (recipient.empty()) return 0;
  const std::uint64_t h = SipHash24(bytes_, reinterpret_cast<const unsigned char*>(recipient.data()), recipient.size());
  return h == 0 ? 1 : h;
}

std::string StableDigest(std::string_view text) {
  static const unsigned char kKey[16] = {'t', 'a', 'v', 'r', 'o', 'c', 'l', 'i',
                                         'e', 'n', 't', ' ', 'l', 'i', 'n', 'k'};
  return HexOf(SipHash24(kKey, reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

}  // namespace tavro::driver::store
