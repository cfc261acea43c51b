#include "platform/AnsiCodePage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/CodePageGuard.h"

namespace tavro {

// Names the code page in the test list instead of dumping its bytes.
void PrintTo(AnsiCodePage page, std::ostream* os) { *os << AnsiCodePageName(page); }

namespace {

using test::CodePageGuard;

// Feeds both the parameterized suite and the loops further down, so a new code page has to be
// listed here to be covered by them.
constexpr AnsiCodePage kAllPages[] = {
    AnsiCodePage::Windows1252, AnsiCodePage::Iso8859_1,   AnsiCodePage::Iso8859_15,  AnsiCodePage::Windows874,
    AnsiCodePage::Windows1250, AnsiCodePage::Windows1251, AnsiCodePage::Windows1253, AnsiCodePage::Windows1254,
    AnsiCodePage::Windows1255, AnsiCodePage::Windows1256, AnsiCodePage::Windows1257, AnsiCodePage::Windows1258,
};

// The byte at index b has the value b, so after a conversion that yields one unit per byte, the
// index into the wide text is still the byte value.
AnsiString AllBytes() {
  AnsiString bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

class EveryCodePage : public testing::TestWithParam<AnsiCodePage> {
 protected:
  // As a member it is constructed before SetUp changes the code page, and it lives until the
  // fixture is destroyed after the test.
  CodePageGuard guard_;
  void SetUp() override { SetAnsiCodePage(GetParam()); }
};

TEST_P(EveryCodePage, EveryByteIsOneCodeUnitAndSurvivesTheRoundTrip) {
  const AnsiString bytes = AllBytes();
  const WideString wide = AnsiToWide(bytes);
  // Fatal on purpose: the loop below indexes the wide text up to 255.
  ASSERT_EQ(wide.size(), 256u);
  // This can hold only if no two bytes share a code unit, which is why undefined bytes need a unit
  // of their own as well.
  EXPECT_EQ(WideToAnsi(wide), bytes);
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    EXPECT_EQ(AnsiCharToWide(byte), wide[byte]) << "byte " << b;
    // WideCharToAnsi returns an optional. Comparing it directly with the byte makes an empty
    // result a plain failure, with nothing dereferenced.
    EXPECT_EQ(WideCharToAnsi(wide[byte]), byte) << "byte " << b;
    if (b < 0x80) {
      EXPECT_EQ(wide[byte], static_cast<char16_t>(b)) << "ASCII byte " << b;
    }
  }
}

TEST_P(EveryCodePage, TextsWithNulsEmptyAndHugeConvertWhole) {
  EXPECT_EQ(AnsiToWide(""), u"");
  EXPECT_EQ(WideToAnsi(u""), "");
  // The length of 4 counts both NULs. Without it the text would end at the first one and the test
  // would see only "a".
  const AnsiString withNul("a\0b\0", 4);
  EXPECT_EQ(AnsiToWide(withNul), WideString(u"a\0b\0", 4));
  EXPECT_EQ(WideToAnsi(WideString(u"a\0b\0", 4)), withNul);

  AnsiString huge;
  const AnsiString bytes = AllBytes();
  while (huge.size() < 10 * 1024 * 1024) huge += bytes;
  // The text is 40,960 copies of the 256 bytes, exactly 10 MiB, so each mapping is also exercised
  // far into a long input.
  const WideString wide = AnsiToWide(huge);
  ASSERT_EQ(wide.size(), huge.size());
  // Compared inside EXPECT_TRUE because EXPECT_EQ would try to print both huge strings on a
  // failure.
  EXPECT_TRUE(WideToAnsi(wide) == huge);
}

INSTANTIATE_TEST_SUITE_P(CodePages, EveryCodePage, testing::ValuesIn(kAllPages),
                         [](const testing::TestParamInfo<AnsiCodePage>& page) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, so iso-8859-1 has to become iso_8859_1. The results
                           // must also stay distinct.
                           std::string name(AnsiCodePageName(page.param));
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

// One byte and its code unit under one page. The pair is checked in both directions, so a row must
// hold for decoding and for encoding.
struct KnownPoint {
  AnsiCodePage page;
  unsigned char byte;
  char16_t unit;
};

TEST(AnsiCodePage, KnownPointsOfTheHighHalf) {
  const KnownPoint points[] = {
      {AnsiCodePage::Windows1252, 0x80, 0x20AC},
      {AnsiCodePage::Windows1252, 0x8A, 0x0160},
      {AnsiCodePage::Windows1252, 0x9F, 0x0178},
      {AnsiCodePage::Windows1252, 0x99, 0x2122},
      {AnsiCodePage::Windows1252, 0x85, 0x2026},
      {AnsiCodePage::Windows1252, 0x96, 0x2013},
      // the five bytes Windows-1252 leaves undefined keep their C1 value
      {AnsiCodePage::Windows1252, 0x81, 0x0081},
      {AnsiCodePage::Windows1252, 0x8D, 0x008D},
      {AnsiCodePage::Windows1252, 0x8F, 0x008F},
      {AnsiCodePage::Windows1252, 0x90, 0x0090},
      {AnsiCodePage::Windows1252, 0x9D, 0x009D},
      {AnsiCodePage::Windows1252, 0xA0, 0x00A0},
      {AnsiCodePage::Windows1252, 0xA4, 0x00A4},
      {AnsiCodePage::Windows1252, 0xFF, 0x00FF},
      {AnsiCodePage::Iso8859_1, 0x80, 0x0080},
      {AnsiCodePage::Iso8859_1, 0x9F, 0x009F},
      {AnsiCodePage::Iso8859_1, 0xA4, 0x00A4},
      {AnsiCodePage::Iso8859_1, 0xFF, 0x00FF},
      {AnsiCodePage::Iso8859_15, 0x80, 0x0080},
      {AnsiCodePage::Iso8859_15, 0xA5, 0x00A5},
      {AnsiCodePage::Iso8859_15, 0xFF, 0x00FF},
      // a letter of each script, and bytes the code page leaves undefined, which keep their value
      {AnsiCodePage::Windows874, 0xA1, 0x0E01},
      {AnsiCodePage::Windows874, 0x80, 0x20AC},
      {AnsiCodePage::Windows874, 0xDB, 0x00DB},
      {AnsiCodePage::Windows874, 0xFF, 0x00FF},
      {AnsiCodePage::Windows1250, 0xB3, 0x0142},
      {AnsiCodePage::Windows1250, 0x8A, 0x0160},
      {AnsiCodePage::Windows1250, 0x81, 0x0081},
      {AnsiCodePage::Windows1251, 0xC0, 0x0410},
      {AnsiCodePage::Windows1251, 0xB9, 0x2116},
      {AnsiCodePage::Windows1251, 0x98, 0x0098},
      {AnsiCodePage::Windows1253, 0xD9, 0x03A9},
      {AnsiCodePage::Windows1253, 0xAA, 0x00AA},
      {AnsiCodePage::Windows1254, 0xF0, 0x011F},
      {AnsiCodePage::Windows1254, 0xDD, 0x0130},
      {AnsiCodePage::Windows1255, 0xE0, 0x05D0},
      {AnsiCodePage::Windows1255, 0xA4, 0x20AA},
      {AnsiCodePage::Windows1255, 0xCA, 0x00CA},
      {AnsiCodePage::Windows1256, 0xC7, 0x0627},
      {AnsiCodePage::Windows1256, 0x81, 0x067E},
      {AnsiCodePage::Windows1257, 0xE0, 0x0105},
      {AnsiCodePage::Windows1257, 0xA5, 0x00A5},
      {AnsiCodePage::Windows1258, 0xF0, 0x0111},
      {AnsiCodePage::Windows1258, 0xCC, 0x0300},
  };
  CodePageGuard guard;
  for (const KnownPoint& p : points) {
    SetAnsiCodePage(p.page);
    EXPECT_EQ(AnsiCharToWide(p.byte), p.unit) << AnsiCodePageName(p.page) << " byte " << int{p.byte};
    EXPECT_EQ(WideCharToAnsi(p.unit), p.byte) << AnsiCodePageName(p.page) << " unit " << int{p.unit};
  }
}

TEST(AnsiCodePage, Latin9DiffersFromLatin1InExactlyEightBytes) {
  struct Difference {
    unsigned char byte;
    char16_t unit;
  };
  // Kept in ascending byte order, because the differences are collected in that order and compared
  // index by index.
  const std::vector<Difference> expected = {
      {0xA4, 0x20AC}, {0xA6, 0x0160}, {0xA8, 0x0161}, {0xB4, 0x017D},
      {0xB8, 0x017E}, {0xBC, 0x0152}, {0xBD, 0x0153}, {0xBE, 0x0178},
  };
  CodePageGuard guard;
  SetAnsiCodePage(AnsiCodePage::Iso8859_1);
  // Converted before the page is switched: the two texts come from the same bytes and differ only
  // by the choice in force at each call.
  const WideString latin1 = AnsiToWide(AllBytes());
  SetAnsiCodePage(AnsiCodePage::Iso8859_15);
  const WideString latin9 = AnsiToWide(AllBytes());
  std::vector<Difference> found;
  for (int b = 0; b < 256; ++b) {
    if (latin1[b] != latin9[b]) found.push_back({static_cast<unsigned char>(b), latin9[b]});
  }
  // Must stop the test on a mismatch, since the loop below uses the expected size to index what
  // was found.
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(found[i].byte, expected[i].byte);
    EXPECT_EQ(found[i].unit, expected[i].unit) << "byte " << int{expected[i].byte};
  }
}

TEST(AnsiCodePage, CharactersOutsideTheCodePageBecomeQuestionMarks) {
  struct Case {
    AnsiCodePage page;
    WideString wide;
    AnsiString ansi;
  };
  const Case cases[] = {
      {AnsiCodePage::Windows1252, u"a\u03A9b", "a?b"},                    // Greek
      {AnsiCodePage::Windows1252, u"\u0100", "?"},                        // just past Latin-1
      {AnsiCodePage::Windows1252, u"\uFFFD", "?"},                        // replacement character
      {AnsiCodePage::Windows1252, WideString(1, char16_t{0xD800}), "?"},  // lone high surrogate
      {AnsiCodePage::Windows1252, WideString(1, char16_t{0xDC00}), "?"},  // lone low surrogate
      {AnsiCodePage::Windows1252, WideString{0xDC00, 0xD800}, "??"},      // reversed pair
      {AnsiCodePage::Windows1252, u"x\U0001F600y", "x?y"},                // one character, one '?'
      {AnsiCodePage::Windows1252, WideString{0xD83D, u'z'}, "?z"},        // unpaired, then a letter
      {AnsiCodePage::Windows1252, u"\u20AC\u2122", "\x80\x99"},
      {AnsiCodePage::Iso8859_1, u"\u20AC", "?"},
      {AnsiCodePage::Iso8859_15, u"\u00A4", "?"},  // its byte holds the euro sign there
      {AnsiCodePage::Iso8859_15, u"\u20AC", "\xA4"},
      {AnsiCodePage::Windows1251, u"\u041C\u0438\u0440 \u03A9", "\xCC\xE8\xF0 ?"},  // Cyrillic yes, Greek no
      {AnsiCodePage::Windows1253, u"\u03A9\u0416", "\xD9?"},
      {AnsiCodePage::Windows1258, u"\u1EA0", "?"},  // precomposed: the code page has it only as A + U+0323
  };
  CodePageGuard guard;
  for (const Case& c : cases) {
    SetAnsiCodePage(c.page);
    EXPECT_EQ(WideToAnsi(c.wide), c.ansi) << AnsiCodePageName(c.page) << " text of " << c.wide.size() << " units";
  }
  SetAnsiCodePage(AnsiCodePage::Windows1252);
  for (char16_t unit :
       {char16_t{0x0100}, char16_t{0x03A9}, char16_t{0xD800}, char16_t{0xDFFF}, char16_t{0xFFFD}, char16_t{0xFFFF}}) {
    EXPECT_EQ(WideCharToAnsi(unit), std::nullopt) << "unit " << int{unit};
  }
}

TEST(AnsiCodePage, EveryCodeUnitConvertsToTheByteThatMapsBackToIt) {
  CodePageGuard guard;
  for (AnsiCodePage page : kAllPages) {
    SetAnsiCodePage(page);
    int held = 0;
    // An unsigned counter, because a char16_t could never exceed 0xFFFF and the loop would run
    // forever.
    for (unsigned u = 0; u <= 0xFFFF; ++u) {
      const auto unit = static_cast<char16_t>(u);
      if (const auto byte = WideCharToAnsi(unit)) {
        ++held;
        // Rules out approximate matches: if U+0100 were turned into 'A', byte 0x41 would map back
        // to U+0041 and fail here.
        EXPECT_EQ(AnsiCharToWide(*byte), unit) << AnsiCodePageName(page) << " unit " << u;
      }
    }
    // Together with the check above this proves a one-to-one table: 256 units have a byte, each
    // byte leads back to its own unit, so the bytes are all different and none is left over.
    EXPECT_EQ(held, 256) << AnsiCodePageName(page);
  }
}

TEST(AnsiCodePage, NamesAndTheirAliases) {
  struct Case {
    std::string_view name;
    std::optional<AnsiCodePage> page;
  };
  const Case cases[] = {
      {"windows-1252", AnsiCodePage::Windows1252},
      {"CP1252", AnsiCodePage::Windows1252},
      {"windows-874", AnsiCodePage::Windows874},
      {"cp874", AnsiCodePage::Windows874},
      {"Windows-1250", AnsiCodePage::Windows1250},
      {"cp1251", AnsiCodePage::Windows1251},
      {"WINDOWS-1253", AnsiCodePage::Windows1253},
      {"cp1254", AnsiCodePage::Windows1254},
      {"windows-1255", AnsiCodePage::Windows1255},
      {"CP1256", AnsiCodePage::Windows1256},
      {"windows-1257", AnsiCodePage::Windows1257},
      {"cp1258", AnsiCodePage::Windows1258},
      {"windows-1259", std::nullopt},
      {"cp125", std::nullopt},
      {"windows-8740", std::nullopt},
      {"tis-620", std::nullopt},
      {"Windows-1252", AnsiCodePage::Windows1252},
      {"iso-8859-1", AnsiCodePage::Iso8859_1},
      {"LATIN1", AnsiCodePage::Iso8859_1},
      {"ISO-8859-15", AnsiCodePage::Iso8859_15},
      {"latin9", AnsiCodePage::Iso8859_15},
      {"", std::nullopt},
      {"utf-8", std::nullopt},
      {"iso-8859-1 ", std::nullopt},
      {"latin", std::nullopt},
      {"windows-12520", std::nullopt},
      {std::string_view("cp1252\0", 7), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(AnsiCodePageFromName(c.name), c.page) << "name '" << c.name << "'";
  for (AnsiCodePage page : kAllPages) EXPECT_EQ(AnsiCodePageFromName(AnsiCodePageName(page)), page);
}

TEST(AnsiCodePage, ItsNumbersAreFixed) {
  // The numbers are what the driver's interface names (TAVRO_CODE_PAGE_), and what a driver
  // built before the newer code pages reads, too.
  const std::pair<AnsiCodePage, int> expected[] = {{AnsiCodePage::Iso8859_15, 2},  {AnsiCodePage::Iso8859_1, 1},
                                                   {AnsiCodePage::Windows1252, 0}, {AnsiCodePage::Windows874, 3},
                                                   {AnsiCodePage::Windows1251, 5}, {AnsiCodePage::Windows1258, 11}};
  for (const auto& [page, number] : expected) {
    EXPECT_EQ(static_cast<int>(page), number);
    EXPECT_EQ(AnsiCodePageFromNumber(number), page);
  }
  for (AnsiCodePage page : kAllPages) EXPECT_EQ(AnsiCodePageFromNumber(static_cast<int>(page)), page);
  for (int number : {-1, 12, 99}) EXPECT_EQ(AnsiCodePageFromNumber(number), std::nullopt) << number;
}

TEST(AnsiCodePage, AnUnknownCodePageValueLeavesTheChoiceAlone) {
  CodePageGuard guard;
  // Starts from a page other than Windows-1252, number 0, so that a fallback to it would be
  // noticed.
  SetAnsiCodePage(AnsiCodePage::Iso8859_15);
  for (int number : {12, 99, -1}) {
    SetAnsiCodePage(static_cast<AnsiCodePage>(number));
    EXPECT_EQ(GetAnsiCodePage(), AnsiCodePage::Iso8859_15) << number;
  }
  // The conversion must have kept the page too, not just the getter: 0xA4 is the euro sign here
  // but U+00A4 under Windows-1252 and ISO-8859-1.
  EXPECT_EQ(AnsiCharToWide(0xA4), 0x20AC);
}

}  // namespace
}  // namespace tavro
