// A message's recipient as receipts name it: the receipt's source address is the message's
// destination. SMSCs write that number back in their own form ("+4479…", "4479…" with TON 1,
// "079…"), so numbers compare on their last ten digits; other addresses (alphanumeric) on
// their text, in lower case. The tracker keeps only a hash of it in memory, and the receipt
// store only a keyed hash (store/RecipientHash.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "driver/IdIndex.h"

namespace tavro::driver {

// The form two addresses of one recipient share; empty for an empty address.
inline std::string RecipientText(std::string_view address) {
  constexpr std::size_t kDigits = 10;
  std::string digits;
  bool number = !address.empty();
  for (char c : address) {
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
    } else if (c != '+' && c != ' ' && c != '-') {
      number = false;
      break;
    }
  }
  if (number && !digits.empty()) return digits.size() > kDigits ? digits.substr(digits.size() - kDigits) : digits;
  std::string text;
  for (char c : address) text.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return text;
}

// The tracker's key of a recipient: 0 (unknown, matches any) for an empty address.
inline std::uint64_t RecipientHash(std::string_view address) {
  const std::string text = RecipientText(address);
  return text.empty() ? 0 : IdHash(text);
}

}  // namespace tavro::driver
