// Choosing the data coding, and reading every coding back.
#include <gtest/gtest.h>

#include "RawPdu.h"
#include "smpp/Text.h"

namespace tavro::smpp {
namespace {

using test::S;

struct EncodeCase {
  const char* name;
  std::u16string text;
  bool forceUcs2;
  std::uint8_t coding;
  std::string octets;
};

TEST(EncodeText, PicksTheSmallestCodingThatHoldsTheText) {
  const EncodeCase cases[] = {
      {"ascii as GSM", u"Hi @ 5€", false, coding::SmscDefault, S("Hi \0 5\x1B\x65")},
      {"empty", u"", false, coding::SmscDefault, ""},
      {"Latin-1 when GSM lacks a character", u"ça", false, coding::Latin1,
       "\xE7"
       "a"},
      {"Latin-1 keeps backquote", u"`x`", false, coding::Latin1, "`x`"},
      {"UCS2 beyond U+00FF", u"aЖ", false, coding::Ucs2,
       S("\x00"
         "a\x04\x16")},
      {"UCS2 surrogate pair", u"\U0001F600", false, coding::Ucs2, S("\xD8\x3D\xDE\x00")},
      {"UCS2 forced", u"ab", true, coding::Ucs2,
       S("\x00"
         "a\x00"
         "b")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EncodedText e = EncodeText(c.text, c.forceUcs2);
    EXPECT_EQ(e.data_coding, c.coding);
    EXPECT_EQ(e.octets, c.octets);
    EXPECT_EQ(DecodeText(e.data_coding, e.octets), c.text);
  }
}

struct DecodeCase {
  const char* name;
  std::uint8_t coding;
  std::string octets;
  std::u16string text;
};

TEST(DecodeText, ReadsEachCoding) {
  const DecodeCase cases[] = {
      {"GSM", 0,
       "\x01"
       "5 \x1B\x65",
       u"£5 €"},
      {"IA5", 1, "plain", u"plain"},
      {"Latin-1", 3, "caf\xE9", u"café"},
      {"UCS2", 8, S("\x04\x16\x00!"), u"Ж!"},
      {"UCS2 odd length drops the last octet", 8, S("\x04\x16\x00"), u"Ж"},
      {"octet coding 2 as Latin-1", 2, "\xFF\x01", u"\u00FF\u0001"},
      {"Cyrillic coding 6 as Latin-1", 6, "\xC0", u"\u00C0"},
      {"class 1 GSM", 0xF1,
       S("\x00"
         "a"),
       u"@a"},
      {"class 1 8-bit", 0xF5,
       S("\x00"
         "a"),
       std::u16string(u"\0a", 2)},
      {"general group UCS2 class 0", 0x18, "\x04\x16", u"Ж"},
      {"general group GSM", 0x11, "\x1B\x28", u"{"},
      {"message waiting UCS2", 0xE0,
       S("\x00"
         "A"),
       u"A"},
      {"message waiting GSM", 0xC8, S("\x00"), u"@"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeText(c.coding, c.octets), c.text);
  }
}

}  // namespace
}  // namespace tavro::smpp
