// NeedsUCS2, EncodeUCS2Hex and the hex helpers they rest on.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "messagetext/MessageText.h"

namespace tavro {
namespace {

TEST(EncodeUCS2Hex, ExampleTexts) {
  struct Case {
    WideString text;
    bool needsUCS2;
    AnsiString hex;
  };
  const Case cases[] = {
      {u"abc", false, "006100620063"},
      {u"\u00E9", false, "00E9"},
      {u"a\u03A9", true, "006103A9"},
      {u"\U0001F600", true, "D83DDE00"},  // a surrogate pair: two groups
      {u"", false, ""},
      {u"\u00FF", false, "00FF"},  // the last code unit that fits 8 bits
      {u"\u0100", true, "0100"},
      {WideString(1, u'\0'), false, "0000"},
      {u"\uFFFF", true, "FFFF"},
      {WideString(1, static_cast<char16_t>(0xD800)), true, "D800"},  // a lone surrogate is written as it is
      {WideString(1, static_cast<char16_t>(0xDFFF)) + u"x", true, "DFFF0078"},
      {u"\u00FF\u00FF\u0101", true, "00FF00FF0101"},
  };
  for (const Case& c : cases) {
    // A single code unit above 0xFF is enough to need UCS2, wherever it stands: 00FF 00FF 0101
    // needs it, 00FF alone does not. The encoder is run on both kinds, since it writes four digits
    // per unit whatever this answer is.
    EXPECT_EQ(NeedsUCS2(c.text), c.needsUCS2) << c.hex;
    EXPECT_EQ(EncodeUCS2Hex(c.text), c.hex);
  }
}

TEST(EncodeUCS2Hex, EveryCodeUnitIsItsPaddedHexAndDecodesBack) {
  WideString all;
  // The counter is wider than a code unit: a 16-bit one would wrap from 0xFFFF to 0 and the loop
  // would not end.
  for (std::uint32_t u = 0; u <= 0xFFFF; ++u) all.push_back(static_cast<char16_t>(u));
  const AnsiString hex = EncodeUCS2Hex(all);
  ASSERT_EQ(hex.size(), all.size() * 4);
  for (std::uint32_t u = 0; u <= 0xFFFF; ++u) {
    // Unit u starts at digit 4 * u, so 0x03A9, which is 937, is read at 3748. The size assertion
    // above keeps this in range.
    const AnsiString group = hex.substr(u * 4, 4);
    const AnsiString expected = PadLeftZeros(IntToHexText(static_cast<std::int32_t>(u)), 4);
    if (group != expected) {
      ADD_FAILURE() << "code unit " << u << ": " << group << " instead of " << expected;
      break;
    }
  }
  // The text holds the surrogates too, so decoding must take each group as a bare code unit and
  // reject none.
  EXPECT_EQ(DecodeUCS2Hex(hex), all);
}

TEST(HexDigit, ZeroToFifteenAreUppercaseDigits) {
  const char* const digits = "0123456789ABCDEF";
  for (std::int32_t v = 0; v < 16; ++v) EXPECT_EQ(HexDigit(v), digits[v]) << v;
}

TEST(HexValue, MapsEveryByteByTheTwoFormulas) {
  // The cases fit code - 48 up to '@' and code - 55 from 'A' on: '@' is 64 - 48 = 16 and 'G' is 71
  // - 55 = 16. High bytes count as unsigned: 0xFF gives 255 - 55 = 200, where a signed char would
  // give -56.
  const std::pair<char, std::int32_t> cases[] = {
      {'0', 0},  {'9', 9},  {'A', 10}, {'F', 15},   {'a', 42}, {'f', 47},          {' ', -16},
      {'G', 16}, {'@', 16}, {'_', 40}, {'\0', -48}, {'/', -1}, {'\xA7', 167 - 55}, {'\xFF', 200},
  };
  for (const auto& [c, v] : cases) EXPECT_EQ(HexValue(c), v) << static_cast<int>(c);
}

TEST(IntToHexText, WritesWithoutLeadingZeros) {
  const std::pair<std::int32_t, AnsiString> cases[] = {
      {0, "0"},         {1, "1"},
      {9, "9"},         {10, "A"},
      {15, "F"},        {16, "10"},
      {255, "FF"},      {256, "100"},
      {4095, "FFF"},    {4096, "1000"},
      {0xABCD, "ABCD"}, {65535, "FFFF"},
      {65536, "10000"}, {std::numeric_limits<std::int32_t>::max(), "7FFFFFFF"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(IntToHexText(v), text) << v;
}

TEST(PadLeftZeros, FillsOnTheLeftAndNeverShortens) {
  struct Case {
    AnsiString text;
    std::int32_t width;
    AnsiString expected;
  };
  // The width is only a lower bound, so a text already that long comes back unchanged, as does any
  // text for a zero or negative width. A negative width taken as an unsigned count would ask for
  // an enormous pad.
  const Case cases[] = {
      {"", 4, "0000"},
      {"F", 4, "000F"},
      {"3A9", 4, "03A9"},
      {"ABCD", 4, "ABCD"},
      {"10000", 4, "10000"},
      {"A", 0, "A"},
      {"A", -5, "A"},
      {"", 0, ""},
      {"x", 1, "x"},
      {"x", 2, "0x"},
      {"", std::numeric_limits<std::int32_t>::min(), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PadLeftZeros(c.text, c.width), c.expected) << c.text << " " << c.width;
}

}  // namespace
}  // namespace tavro
