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

std::string Format(std::uint64_t v, int base) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  do {
    s.push_back(digits[v % static_cast<std::uint64_t>(base)]);
    v /= static_cast<std::uint64_t>(base);
  } while (v != 0);
  std::reverse(s.begin(), s.end());
  return s;
}

}  // namespace

std::vector<std::string> MessageIdKeys(std::string_view id) {
  while (!id.empty() && (id.front() == ' ' || id.front() == '\t')) id.remove_prefix(1);
  while (!id.empty() && (id.back() == ' ' || id.back() == '\t')) id.remove_suffix(1);
  if (id.empty()) return {};

  std::string norm;
  norm.reserve(id.size());
  for (char c : id) norm.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  const std::size_t nonZero = norm.find_first_not_of('0');
  norm.erase(0, nonZero == std::string::npos ? norm.size() - 1 : nonZero);

  std::vector<std::string> keys{norm};
  auto add = [&keys](std::string key) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
  };
  if (auto hex = Parse(norm, 16)) add(Format(*hex, 10));
  if (auto dec = Parse(norm, 10)) add(Format(*dec, 16));
  return keys;
}

}  // namespace tavro::smpp
