// DecodeUCS2Hex and DecodeMessageText, on well-formed and on hostile text.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "messagetext/MessageText.h"
#include "platform/AnsiCodePage.h"

namespace tavro {
namespace {

using namespace std::string_literals;

const AnsiString kSectionMarker = "\xA7UCS2\xA7";

struct DecodeCase {
  AnsiString text;
  WideString expected;
};

TEST(DecodeMessageText, MarkedAndPlainTexts) {
  const DecodeCase cases[] = {
      {"_UCS2_006103A9", u"a\u03A9"},
      {"abc", u"abc"},
      {"_UCS2_00e9", u"\u02E9"},  // lowercase e counts as 46
      {"_UCS2_00410", u"A"},      // a trailing partial group adds nothing
      {"_UCS2_004100", u"A"},
      {"_UCS2_004", u""},
      {"_UCS2_", u""},
      {kSectionMarker + "0041", u"A"},
      {kSectionMarker, u""},
      {"x_UCS2_0041", u"\u8004"},                   // marker not at the start: still the first six characters go
      {"abcdef0041" + kSectionMarker, u"A\u1EDC"},  // "\xA7UCS" decodes by the same arithmetic
      {"_UCS2_D83DDE00", u"\U0001F600"},
      {"_UCS2_D800", WideString(1, static_cast<char16_t>(0xD800))},  // lone surrogate kept
      // Not a marker: wrong case, or two different section characters.
      {"_ucs2_0041", u"_ucs2_0041"},
      {"_UCS2\xA7"
       "0041",
       u"_UCS2\u00A70041"},
      {"\xA7UCS2_0041", u"\u00A7UCS2_0041"},
      {"_UCS_0041", u"_UCS_0041"},
      {"", u""},
  };
  for (const DecodeCase& c : cases) EXPECT_EQ(DecodeMessageText(c.text), c.expected) << c.text;
}

TEST(DecodeMessageText, PlainTextWidensFromTheAnsiCodePage) {
  // The process default is Windows-1252.
  const DecodeCase cases[] = {
      {"caf\xE9", u"caf\u00E9"},
      {"\x80", u"\u20AC"},
      {"\xA7", u"\u00A7"},
      {"a\0b"s, WideString{u"a"} + u'\0' + u"b"},
  };
  for (const DecodeCase& c : cases) EXPECT_EQ(DecodeMessageText(c.text), c.expected) << c.text;
  AnsiString all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(DecodeMessageText(all), AnsiToWide(all));
}

TEST(DecodeUCS2Hex, ArithmeticOnAnyCharacters) {
  const DecodeCase cases[] = {
      {"", u""},
      {"0", u""},
      {"004", u""},
      {"0041", u"A"},
      {"00410042", u"AB"},
      {"0041004", u"A"},
      {"ffff", u"\u221F"},              // lowercase f counts as 47
      {"    ", u"\uEEF0"},              // blanks sum below zero: taken mod 65536
      {"\0\0\0\0"s, u"\uCCD0"},         // -48 * 4369 mod 65536
      {"\xFF\xFF\xFF\xFF", u"\u5548"},  // 200 * 4369 mod 65536
      {"_004", u"\u8004"},
  };
  for (const DecodeCase& c : cases) EXPECT_EQ(DecodeUCS2Hex(c.text), c.expected) << c.text;
}

TEST(DecodeMessageText, HugeAndNulHoldingTexts) {
  constexpr std::size_t kHuge = 10 * 1024 * 1024;

  AnsiString marked = "_UCS2_";
  for (std::size_t i = 0; i < kHuge / 4; ++i) marked += "03A9";
  marked += "12";  // a partial group at the end
  const WideString wide = DecodeMessageText(marked);
  ASSERT_EQ(wide.size(), kHuge / 4);
  EXPECT_EQ(wide.find_first_not_of(u'\u03A9'), WideString::npos);

  AnsiString plain(kHuge, '\xE9');
  plain[kHuge - 1] = '\0';
  const WideString widened = DecodeMessageText(plain);
  ASSERT_EQ(widened.size(), kHuge);
  EXPECT_EQ(widened.front(), u'\u00E9');
  EXPECT_EQ(widened.back(), u'\0');

  // A marker after a NUL is still found, and a text of NULs decodes by the same arithmetic.
  EXPECT_EQ(DecodeMessageText("a\0_UCS2_0041"s), u"\u4800");  // "2_00", the trailing "41" ignored
  EXPECT_EQ(DecodeMessageText("_UCS2_\0\0\0\0"s), WideString(1, static_cast<char16_t>(0xCCD0)));
  EXPECT_EQ(DecodeMessageText(AnsiString(kHuge, '\0')), WideString(kHuge, u'\0'));
}

}  // namespace
}  // namespace tavro
