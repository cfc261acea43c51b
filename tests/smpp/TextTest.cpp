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

// The default alphabet is tried first, then Latin-1, then UCS2, and the first that holds the whole
// text wins. "Hi @ 5€" takes 8 octets for 7 characters, since € is an escape and a second septet.
// A backquote has no GSM septet, so "`x`" goes out as Latin-1.
TEST(EncodeText, PicksTheSmallestCodingThatHoldsTheText) {
  // Literals are split after a hex escape because it would otherwise swallow a following a or b as
  // one more hex digit. S keeps the zero octets at which a plain literal would end.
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

// 0xF1 and 0xF5 get the same two octets on purpose: read as GSM, 00 is @, and read as 8-bit data
// it stays U+0000. That second expected text needs its explicit length of 2, or it would end at
// the NUL. Codings 2 and 6 are read as one character per octet.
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

struct ChoiceCase {
  const char* name;
  std::u16string text;
  TextChoice choice;
  std::uint8_t coding;
  std::string octets;
  bool pack = false;
};

// Text that fits the link's default alphabet is sent as SmscDefault, so é is 05 on a GSM link and
// E9 on a Latin-1 one. When that alphabet lacks a character, the second member of the choice
// decides whether Latin-1 may be tried before UCS2.
TEST(EncodeText, TheLinksDefaultAlphabetAndItsLatin1ChoiceDecide) {
  using A = DefaultAlphabet;
  const ChoiceCase cases[] = {
      {"GSM: _@$ as their septets", u"_@$", {A::Gsm, true}, coding::SmscDefault, S("\x11\x00\x02")},
      {"Latin-1 default: the bytes themselves", u"_@$", {A::Latin1, true}, coding::SmscDefault, "_@$"},
      {"Latin-1 default: é too", u"café", {A::Latin1, true}, coding::SmscDefault, "caf\xE9"},
      {"IA5 default", u"_@$", {A::Ascii, true}, coding::SmscDefault, "_@$"},
      {"IA5 default: é is Latin-1", u"café", {A::Ascii, true}, coding::Latin1, "caf\xE9"},
      {"IA5 default, no Latin-1: UCS2", u"é", {A::Ascii, false}, coding::Ucs2, S("\x00\xE9")},
      {"GSM, no Latin-1: UCS2",
       u"ça",
       {A::Gsm, false},
       coding::Ucs2,
       S("\x00\xE7\x00"
         "a")},
      {"GSM, no Latin-1, GSM text", u"é", {A::Gsm, false}, coding::SmscDefault, "\x05"},
      {"packed GSM: septets, packed later", u"hi", {A::GsmPacked, true}, coding::SmscDefault, "hi", true},
      {"packed GSM: beyond GSM as before",
       u"ça",
       {A::GsmPacked, true},
       coding::Latin1,
       "\xE7"
       "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EncodedText e = EncodeText(c.text, false, c.choice);
    EXPECT_EQ(e.data_coding, c.coding);
    EXPECT_EQ(e.octets, c.octets);
    // pack is just a mark: the octets still hold one septet each, so "hi" compares as plain text.
    // The round trip below therefore goes through SplitIntoParts instead of decoding e.octets.
    EXPECT_EQ(e.pack, c.pack);
    // A single part on the wire reads back as the text on a link of the same alphabet.
    EXPECT_EQ(DecodeText(e.data_coding, SplitIntoParts(e, 0).at(0), c.choice.alphabet), c.text);
  }
}

TEST(DecodeText, DataCodingZeroIsReadInTheLinksDefaultAlphabet) {
  using A = DefaultAlphabet;
  // An SMSC that means Latin-1 by 0 sends "_@$" as these bytes; read as GSM they are "§¡¤".
  EXPECT_EQ(DecodeText(0, "_@$", A::Gsm), u"§¡¤");
  EXPECT_EQ(DecodeText(0, "_@$", A::Latin1), u"_@$");
  EXPECT_EQ(DecodeText(0, "_@$", A::Ascii), u"_@$");
  // Nine octets carry ten septets, 70 bits of 72. E8 holds the seven bits of h (68) and, in its
  // top bit, the lowest bit of e.
  EXPECT_EQ(DecodeText(0, "\xE8\x32\x9B\xFD\x46\x97\xD9\xEC\x37", A::GsmPacked), u"hellohello");
  // The GSM 7-bit groups are GSM whatever the default alphabet, packed when it is packed.
  EXPECT_EQ(DecodeText(0xF1, "\xE8\x32\x9B\xFD\x46\x97\xD9\xEC\x37", A::GsmPacked), u"hellohello");
  EXPECT_EQ(DecodeText(0xF1,
                       S("\x00"
                         "a"),
                       A::Latin1),
            u"@a");
  EXPECT_TRUE(IsGsmCoding(0, A::GsmPacked));
  // Coding 0 follows the link's alphabet, while 0xF0 names GSM itself and stays GSM on a Latin-1
  // link.
  EXPECT_FALSE(IsGsmCoding(0, A::Latin1));
  EXPECT_TRUE(IsGsmCoding(0xF0, A::Latin1));
}

}  // namespace
}  // namespace tavro::smpp
