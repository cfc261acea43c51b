// The message text's own hexadecimal helpers, as the envelope's UCS2 text uses them. They keep
// their arithmetic exactly, also outside the digits: peers rely on every value and byte mapping
// by these formulas, so they are not hex::Digit and hex::DigitValue.
#pragma once

#include <cstdint>
#include <string>

#include "hex/Hex.h"

namespace tavro {

// For 0 to 9 the characters "0" to "9", for 10 to 15 "A" to "F"; any other value by the same
// two formulas (48 + value below 10, 55 + value from 10).
inline char HexDigit(std::int32_t value) {
  // Unsigned, so a value far outside wraps instead of overflowing.
  const auto v = static_cast<std::uint32_t>(value);
  return static_cast<char>(static_cast<unsigned char>(value < 10 ? 48u + v : 55u + v));
}

// The value in upper-case digits without leading zeros; nothing for a negative value.
inline std::string IntToHexText(std::int32_t value) {
  std::string out;
  if (value >= 0) hex::AppendNumber(out, static_cast<std::uint64_t>(value), 1, hex::Case::Upper);
  return out;
}

// "0"s in front of the text up to width characters; a longer text comes back unchanged.
inline std::string PadLeftZeros(std::string text, std::int32_t width) {
  if (width > 0 && text.size() < static_cast<std::size_t>(width)) {
    text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
  }
  return text;
}

// Code - 55 from "A" (65) up, code - 48 below, with the byte taken as unsigned: no validation,
// so "a" gives 42 and a blank -16.
constexpr std::int32_t HexValue(char c) {
  const std::int32_t code = static_cast<unsigned char>(c);
  return code >= 65 ? code - 55 : code - 48;
}

}  // namespace tavro
