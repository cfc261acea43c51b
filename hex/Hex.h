// Hexadecimal text: the one writer and reader of it, for every layer (it uses only the standard
// library). Digits are written most significant first, into std::string, std::u16string or plain
// buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavro::hex {

enum class Case { Lower, Upper };

// The digits, in either case.
constexpr const char* Digits(Case letters) { return letters == Case::Upper ? "0123456789ABCDEF" : "0123456789abcdef"; }

// The digit of the low four bits of value.
constexpr char Digit(std::uint64_t value, Case letters) { return Digits(letters)[value & 0xF]; }

// How many digits value takes without leading zeros, at least minWidth.
constexpr int Width(std::uint64_t value, int minWidth) {
  int width = 1;
  while (width < 16 && (value >> (4 * width)) != 0) ++width;
  return width < minWidth ? minWidth : width;
}

// Writes the last width digits of value at out; returns the end of them.
template <class Char>
constexpr Char* WriteFixed(Char* out, std::uint64_t value, int width, Case letters) {
  const char* const digits = Digits(letters);
  for (int i = width - 1; i >= 0; --i, value >>= 4) out[i] = static_cast<Char>(digits[value & 0xF]);
  return out + (width > 0 ? width : 0);
}

// Writes value in at least minWidth digits (leading zeros up to it); out has room for
// Width(value, minWidth) characters. Returns the end of them.
template <class Char>
constexpr Char* WriteNumber(Char* out, std::uint64_t value, int minWidth, Case letters) {
  return WriteFixed(out, value, Width(value, minWidth), letters);
}

// Appends value in at least minWidth digits: AppendNumber(s, 0x1f, 1, Lower) gives "1f",
// AppendNumber(s, 0x1f, 4, Upper) gives "001F".
template <class String>
void AppendNumber(String& out, std::uint64_t value, int minWidth, Case letters) {
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(Width(value, minWidth)));
  WriteNumber(out.data() + start, value, minWidth, letters);
}

// Appends the two digits of every byte.
template <class String>
void AppendBytes(String& out, std::string_view bytes, Case letters) {
  const std::size_t start = out.size();
  out.resize(start + 2 * bytes.size());
  auto* at = out.data() + start;
  for (const char b : bytes) at = WriteFixed(at, static_cast<unsigned char>(b), 2, letters);
}

// Appends "\x" and the two digits of a byte: how logs and terminals show a character that
// cannot be shown as it is.
template <class String>
void AppendByteEscape(String& out, std::uint8_t byte, Case letters) {
  using Char = typename String::value_type;
  const Char escape[4] = {Char('\\'), Char('x'), static_cast<Char>(Digit(byte >> 4, letters)),
                          static_cast<Char>(Digit(byte, letters))};
  out.append(escape, 4);
}

// The value of one digit, in either case; -1 for a character that is not one.
constexpr int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads digits (either case, no sign or prefix) into value; false when one is not a digit,
// when there are none, or when there are more than maxDigits (at most 16).
constexpr bool ReadNumber(std::string_view digits, std::uint64_t& value, std::size_t maxDigits = 16) {
  if (digits.empty() || digits.size() > maxDigits || digits.size() > 16) return false;
  std::uint64_t v = 0;
  for (const char c : digits) {
    const int d = DigitValue(c);
    if (d < 0) return false;
    v = v << 4 | static_cast<std::uint64_t>(d);
  }
  value = v;
  return true;
}

}  // namespace tavro::hex
