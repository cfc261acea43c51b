// A message's recipient as receipts name it: the receipt's source address is the message's
// destination. SMSCs write that number back in their own form ("+4479…", "4479…" with TON 1,
// "079…"), so numbers compare on their last ten digits; other addresses (alphanumeric) on
// their text, in lower case. The tracker keeps only a hash of it in memory, and the receipt
// store only a keyed hash (store/RecipientHash.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavro::driver {

// That form in a buffer of its own: nothing is allocated for a receipt or a submit.
class RecipientForm {
 public:
  explicit RecipientForm(std::string_view address) {
    // One pass from the end: the last ten digits, as long as nothing but digits, '+', ' ' and
    // '-' comes; the first other character makes it an address of another kind.
    constexpr std::size_t kDigits = 10;
    char* const end = text_ + sizeof text_;
    char* at = end;
    bool number = false;
    std::size_t i = address.size();
    for (; i > 0; --i) {
      const char c = address[i - 1];
      if (c >= '0' && c <= '9') {
        number = true;
        if (end - at < static_cast<std::ptrdiff_t>(kDigits)) *--at = c;
      } else if (c != '+' && c != ' ' && c != '-') {
        break;
      }
    }
    if (i == 0 && number) {
      start_ = at;
      size_ = static_cast<std::size_t>(end - at);
      return;
    }
    start_ = text_;
    size_ = std::min(address.size(), sizeof text_);
    for (std::size_t k = 0; k < size_; ++k) {
      const char c = address[k];
      text_[k] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  RecipientForm(const RecipientForm&) = delete;  // View points into this one's buffer
  RecipientForm& operator=(const RecipientForm&) = delete;
  std::string_view View() const { return {start_, size_}; }

 private:
  char text_[64];
  const char* start_ = text_;
  std::size_t size_ = 0;
};

// The form two addresses of one recipient share; empty for an empty address.
inline std::string RecipientText(std::string_view address) { return std::string(RecipientForm(address).View()); }

// The tracker's key of a recipient, the same for every form RecipientText takes for one: 0
// (unknown, matches any) for an empty address. Worked out in one pass, with nothing allocated:
// every receipt and every submit costs one.
inline std::uint64_t RecipientHash(std::string_view address) {
  constexpr std::size_t kDigits = 10;
  // A number: its last ten digits packed four bits each (1 to 10, so that "0" and "" differ),
  // then mixed (splitmix64's finaliser): no multiplication per character.
  std::uint64_t packed = 0;
  std::size_t digits = 0;
  std::size_t i = address.size();
  for (; i > 0; --i) {
    const char c = address[i - 1];
    if (c >= '0' && c <= '9') {
      if (digits < kDigits) packed |= static_cast<std::uint64_t>(c - '0' + 1) << (4 * digits);
      ++digits;
    } else if (c != '+' && c != ' ' && c != '-') {
      break;
    }
  }
  std::uint64_t h;
  if (i == 0 && digits > 0) {
    h = packed;
  } else {
    if (address.empty()) return 0;
    // Another kind of address: its text in lower case, as RecipientText has it (FNV-1a), apart
    // from every number by its top bit.
    h = 14695981039346656037ull;
    for (char c : address.substr(0, 64)) {
      h = (h ^ static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c)) * 1099511628211ull;
    }
    h |= 1ull << 63;
  }
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebull;
  h ^= h >> 31;
  return h == 0 ? 1 : h;
}

}  // namespace tavro::driver
