// What the receipt store keeps of a message's recipient: a keyed hash of its number
// (RecipientText's form), never the number. The key is the store's own, made at random by the
// first driver that opens the store and read by every other one, so that every process using
// the store finds a receipt's message by the number it came from. Anyone who reads the store
// sees no number; the key only lets the store's own users compare.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavro::driver::store {

// A new key, 16 random bytes as hexadecimal.
std::string NewRecipientKey();
// SipHash-2-4 of recipient under key; 0 for an empty recipient (unknown: it matches a receipt
// from any address), and never 0 for another.
std::uint64_t RecipientDigest(std::string_view key, std::string_view recipient);

// The same with the key read once: the store's thread hashes every message's recipient.
class RecipientHasher {
 public:
  // Reads key again when it differs from the one read last (the store was opened anew).
  void SetKey(std::string_view key);
  std::uint64_t Digest(std::string_view recipient) const;

 private:
  std::string key_;
  unsigned char bytes_[16] = {};
};

// A text's SipHash-2-4 under a fixed key, as 16 hexadecimal digits: a short name for a long
// one that every process works out alike (the link's identity in the store's keys).
std::string StableDigest(std::string_view text);

}  // namespace tavro::driver::store
