// Message ids as correlation keys that survive a change of base or added leading zeros.
#include <algorithm>
#include <cstdint>

#include "smpp/Receipt.h"

namespace tavro::smpp {
namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The value of digits in base, or nullopt when a digit does not belong or it overflows 64 bits.
std::optional<std::uint64_t> Parse(std::string_view digits, int base) {
  std::uint64_t v = 0;
  for (char c : digits) {
    const int d = DigitValue(c);
    if (d < 0 || d >= base) return std::nullopt;
    if (v > (UINT64_MAX - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) return std::nullopt;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
  }
  return v;
}

// Writes v in base at out (room for 20 digits); returns the number of digits.
std::size_t Format(std::uint64_t v, int base, char* out) {
  static const char digits[] = "0123456789abcdef";
  std::size_t n = 0;
  do {
    out[n++] = digits[v % static_cast<std::uint64_t>(base)];
    v /= static_cast<std::uint64_t>(base);
  } while (v != 0);
  std::reverse(out, out + n);
  return n;
}

constexpr std::size_t kMaxDigits = 20;  // UINT64_MAX in decimal

}  // namespace

MessageIdKeySet::MessageIdKeySet(std::string_view id) {
  while (!id.empty() && (id.front() == ' ' || id.front() == '\t')) id.remove_prefix(1);
  while (!id.empty() && (id.back() == ' ' || id.back() == '\t')) id.remove_suffix(1);
  if (id.empty()) return;

  // Leading zeros go, but "000" keeps its last one.
  const std::size_t nonZero = id.find_first_not_of('0');
  id.remove_prefix(nonZero == std::string_view::npos ? id.size() - 1 : nonZero);

  // A normalised id longer than 20 digits reads in neither base, so it is the only key and may
  // use the whole inline buffer; only an id longer than that needs the heap.
  char* norm = inline_;
  if (id.size() > kInline) {
    long_.resize(id.size());
    norm = long_.data();
  }
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    norm[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  length_[0] = static_cast<std::uint32_t>(id.size());
  count_ = 1;
  if (id.size() > kMaxDigits) return;

  const std::string_view normalised(norm, id.size());
  auto add = [this](std::uint64_t value, int base) {
    const std::uint32_t at = start_[count_ - 1] + length_[count_ - 1];
    const auto n = static_cast<std::uint32_t>(Format(value, base, inline_ + at));
    const std::string_view key(inline_ + at, n);
    if (Contains(key)) return;
    start_[count_] = at;
    length_[count_] = n;
    ++count_;
  };
  if (auto hex = Parse(normalised, 16)) add(*hex, 10);
  if (auto dec = Parse(normalised, 10)) add(*dec, 16);
}

bool MessageIdKeySet::Contains(std::string_view key) const {
  for (std::size_t i = 0; i < count_; ++i) {
    if ((*this)[i] == key) return true;
  }
  return false;
}

std::vector<std::string> MessageIdKeys(std::string_view id) {
  const MessageIdKeySet set(id);
  std::vector<std::string> keys;
  keys.reserve(set.size());
  for (std::size_t i = 0; i < set.size(); ++i) keys.emplace_back(set[i]);
  return keys;
}

}  // namespace tavro::smpp
