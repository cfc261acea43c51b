// What the receipt store keeps of a message's recipient: a keyed hash of its number
// (RecipientText's form), never the number. The key is the store's own, made at random by the
// first driver that opens the store and read by every other one, so that every process using
// the store finds a receipt's message by the number it came from. Anyone who reads the store
// sees no number; the key only lets the store's own users compare.
#pragma once

#include <string>
#include <string_view>

namespace tavro::driver::store {

// A new key, 16 random bytes as hexadecimal.
std::string NewRecipientKey();
// SipHash-2-4 of recipient under key, as 16 hexadecimal digits; empty for an empty recipient
// (unknown: it matches a receipt from any address).
std::string RecipientDigest(std::string_view key, std::string_view recipient);

}  // namespace tavro::driver::store
