/*
 * Checks the conversions between UTF-8 and UTF-16 in both directions, with valid and with broken
 * text. Tables fix the exact result for chosen edge cases; the later tests check properties over
 * many inputs instead, such as surviving a round trip or always giving well-formed UTF-16. Bytes
 * and Units build the inputs from plain numbers, so that malformed sequences and NULs can be
 * written down.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/AnsiCodePage.h"

namespace tavro {
namespace {

// No lone surrogates: what the decoder gives is always valid UTF-16.
bool IsWellFormedUtf16(const WideString& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // A low surrogate seen here is unpaired, because the one belonging to a pair is skipped
    // together with its high surrogate below.
    if (c >= 0xDC00 && c <= 0xDFFF) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    }
  }
  return true;
}

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  // Each value is appended by itself, so a 0 becomes part of the string instead of ending it, and
  // values above 0x7F keep their bit pattern.
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

WideString Units(std::initializer_list<int> values) {
  WideString s;
  for (int v : values) s.push_back(static_cast<char16_t>(v));
  return s;
}

constexpr int R = 0xFFFD;

TEST(Utf8ToWide, DecodesValidTextAndReplacesEachBrokenPieceOnce) {
  struct Case {
    const char* what;
    std::string utf8;
    WideString wide;
  };
  // A cut-off sequence gives one replacement for all the bytes that were a valid start: E2 82
  // gives one. Where the second byte can't follow the first, each byte is replaced separately: E0
  // 80 AF gives three, as 80 isn't allowed after E0.
  const Case cases[] = {
      {"empty", "", u""},
      {"ASCII with NULs", std::string("a\0b\0", 4), WideString(u"a\0b\0", 4)},
      {"two bytes", Bytes({0xC3, 0xA9}), u"\u00E9"},
      {"largest two-byte", Bytes({0xDF, 0xBF}), u"\u07FF"},
      {"three bytes", Bytes({0xE2, 0x82, 0xAC}), u"\u20AC"},
      {"last before surrogates", Bytes({0xED, 0x9F, 0xBF}), u"\uD7FF"},
      {"U+FFFF", Bytes({0xEF, 0xBF, 0xBF}), Units({0xFFFF})},
      {"astral", Bytes({0xF0, 0x9F, 0x98, 0x80}), u"\U0001F600"},
      {"U+10FFFF", Bytes({0xF4, 0x8F, 0xBF, 0xBF}), Units({0xDBFF, 0xDFFF})},
      {"lone continuation", Bytes({0x80}), Units({R})},
      {"overlong NUL", Bytes({0xC0, 0x80}), Units({R, R})},
      {"overlong three-byte", Bytes({0xE0, 0x80, 0xAF}), Units({R, R, R})},
      {"overlong four-byte", Bytes({0xF0, 0x8F, 0xBF, 0xBF}), Units({R, R, R, R})},
      {"encoded surrogate", Bytes({0xED, 0xA0, 0x80}), Units({R, R, R})},
      {"above U+10FFFF", Bytes({0xF4, 0x90, 0x80, 0x80}), Units({R, R, R, R})},
      {"lead bytes never used", Bytes({0xF5, 0xFE, 0xFF}), Units({R, R, R})},
      {"truncated at the end", Bytes({'a', 0xE2, 0x82}), Units({'a', R})},
      {"truncated by ASCII", Bytes({0xE2, 0x82, 'A'}), Units({R, 'A'})},
      {"truncated astral by a lead byte", Bytes({0xF0, 0x9F, 0x98, 0xC3, 0xA9}), Units({R, 0xE9})},
      {"truncated by NUL", Bytes({0xC3, 0x00}), Units({R, 0})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.what;
  }
}

TEST(WideToUtf8, EncodesPairsAndReplacesLoneSurrogates) {
  struct Case {
    const char* what;
    WideString wide;
    std::string utf8;
  };
  const std::string replacement = Bytes({0xEF, 0xBF, 0xBD});
  // A high surrogate is replaced only if no low one follows directly. In D800 D800 DC00 the first
  // is alone, while the second forms U+10000 with DC00, encoded as F0 90 80 80.
  const Case cases[] = {
      {"empty", u"", ""},
      {"NUL inside", WideString(u"a\0b", 3), std::string("a\0b", 3)},
      {"U+0080", Units({0x80}), Bytes({0xC2, 0x80})},
      {"U+07FF / U+0800", Units({0x7FF, 0x800}), Bytes({0xDF, 0xBF, 0xE0, 0xA0, 0x80})},
      {"U+FFFF", Units({0xFFFF}), Bytes({0xEF, 0xBF, 0xBF})},
      {"pair", u"\U0001F600", Bytes({0xF0, 0x9F, 0x98, 0x80})},
      {"highest pair", Units({0xDBFF, 0xDFFF}), Bytes({0xF4, 0x8F, 0xBF, 0xBF})},
      {"lone high at the end", Units({'a', 0xD800}), "a" + replacement},
      {"lone high before a letter", Units({0xD800, 'b'}), replacement + "b"},
      {"lone low", Units({0xDC00}), replacement},
      {"reversed pair", Units({0xDC00, 0xD800}), replacement + replacement},
      {"two highs then a low", Units({0xD800, 0xD800, 0xDC00}), replacement + Bytes({0xF0, 0x90, 0x80, 0x80})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WideToUtf8(c.wide), c.utf8) << c.what;
  }
}

TEST(Utf8, EveryCharacterSurvivesTheRoundTrip) {
  WideString all;
  for (unsigned u = 0; u <= 0xFFFF; ++u) {
    // Surrogates are left out, since alone they would come back as U+FFFD and the texts would
    // differ.
    if (u < 0xD800 || u > 0xDFFF) all.push_back(static_cast<char16_t>(u));
  }
  // The step is one less than the 0x400 low surrogates, so the low half moves down by one each
  // time. The loop thus meets every high and every low surrogate, and ends exactly on U+10FFFF.
  for (char32_t cp = 0x10000; cp <= 0x10FFFF; cp += 0x3FF) {
    all.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
    all.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
  }
  EXPECT_TRUE(Utf8ToWide(WideToUtf8(all)) == all);
}

// Any input at all decodes to valid UTF-16, and what it decodes to is stable under re-encoding.
void ExpectSoundDecoding(const std::string& input) {
  const WideString wide = Utf8ToWide(input);
  ASSERT_TRUE(IsWellFormedUtf16(wide));
  // A unit never costs less than one byte: four bytes give at most a pair, and a replacement uses
  // up at least one byte.
  ASSERT_LE(wide.size(), input.size());
  ASSERT_TRUE(Utf8ToWide(WideToUtf8(wide)) == wide);
}

TEST(Utf8ToWide, AnyBytesDecodeToWellFormedText) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) ExpectSoundDecoding(Bytes({a, b}));
    // A failed ASSERT returns only from ExpectSoundDecoding, so the loop has to stop itself or it
    // would report the same failure thousands of times.
    if (HasFatalFailure()) return;
  }
  // A fixed seed makes each run try the same strings, so a failure can be repeated.
  std::mt19937 random(20240601);
  std::uniform_int_distribution<int> byte(0, 255), length(1, 12);
  // Biased towards the bytes that start and continue sequences.
  std::uniform_int_distribution<int> interesting(0x80, 0xF7);
  for (int i = 0; i < 200000; ++i) {
    std::string s;
    const int n = length(random);
    // Positions 0, 3, 6 and 9 take any byte, ASCII included; the others come from the narrower
    // range.
    for (int k = 0; k < n; ++k) s.push_back(static_cast<char>(k % 3 == 0 ? byte(random) : interesting(random)));
    ExpectSoundDecoding(s);
    if (HasFatalFailure()) return;
  }
}

TEST(Utf8, HugeTextsConvertWhole) {
  const std::size_t size = 10 * 1024 * 1024;
  const std::string broken(size, '\xFF');
  const WideString replaced = Utf8ToWide(broken);
  // FF can't start or continue a sequence, so every byte becomes its own replacement.
  ASSERT_EQ(replaced.size(), size);
  EXPECT_EQ(replaced.find_first_not_of(u'\uFFFD'), WideString::npos);

  WideString astral;
  while (astral.size() < size / 2) astral += u"\U0001F600";
  // Each character is two units and four bytes, so the UTF-8 has twice as many bytes as there were
  // units.
  EXPECT_EQ(WideToUtf8(astral).size(), astral.size() * 2);
  EXPECT_TRUE(Utf8ToWide(WideToUtf8(astral)) == astral);
}

}  // namespace
}  // namespace tavro
