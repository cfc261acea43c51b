// XmlEscape, XmlUnescape, ExtractTagValue, DropLeft and DropRight.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "envelope/unEnvelope.h"

namespace tavro {
namespace {

using namespace std::string_literals;

// The order of replacement matters here: the ampersands that the entities bring in must not be
// escaped in their turn, so "<" gives "&lt;" and not "&amp;lt;".
TEST(XmlEscape, ReplacesTheFiveCharactersAndNothingElse) {
  // The s suffix gives the last row its full five characters. As a plain literal it would end at
  // the first zero byte, and the "<" behind that byte would go untested.
  const std::pair<AnsiString, AnsiString> cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"&", "&amp;"},
      {">", "&gt;"},
      {"<", "&lt;"},
      {"'", "&apos;"},
      {"\"", "&quot;"},
      {"R&D's <\"x\">", "R&amp;D&apos;s &lt;&quot;x&quot;&gt;"},
      {"&amp;", "&amp;amp;"},  // already escaped text is escaped again
      {"&&", "&amp;&amp;"},
      {"a\r\nb\t\x01\x7F\x80\xA7\xFF", "a\r\nb\t\x01\x7F\x80\xA7\xFF"},
      {"x\0<\0y"s, "x\0&lt;\0y"s},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(XmlEscape(in), out) << "in: " << in;
  }
}

TEST(XmlUnescape, UndoesExactlyWhatXmlEscapeDoes) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"&amp;&lt;&gt;&apos;&quot;", "&<>'\""},
      {"&amp;lt;", "&lt;"},              // one pass: the escaped ampersand stays an ampersand
      {"a & b", "a & b"},                // a lone ampersand is kept
      {"&nbsp;&#65;&", "&nbsp;&#65;&"},  // other entities are not ours
      {"&am", "&am"},
  };
  for (const auto& c : cases) EXPECT_EQ(XmlUnescape(c.in), c.out) << c.in;

  for (const char* text : {"R&D's \"<x>\"", "&&&", "&amp;"}) {
    EXPECT_EQ(XmlUnescape(XmlEscape(text)), text) << text;
  }
}

// An element without its closing tag and an empty element both give "", so the result alone does
// not tell them apart. A closing tag ahead of the opening one is passed over, which is why
// "x</Id><Id>7</Id>" gives "7".
TEST(ExtractTagValue, FindsTheFirstElementByPlainSearch) {
  struct Case {
    AnsiString name;
    AnsiString text;
    AnsiString expected;
  };
  // Without an opening tag the skip is one less than the length of "<Id>", so 3. In "abc42</Id>"
  // the closing tag is at offset 5, which leaves "42"; in "ab</Id>" it is at offset 2, before the
  // skip ends, which leaves nothing.
  const Case cases[] = {
      {"Id", "<Id>42</Id>", "42"},
      {"Id", "<Id></Id>", ""},
      {"Id", "<Id>42", ""},
      {"Id", "no tags here at all", ""},
      {"Id", "", ""},
      {"Id", "<Id>1</Id><Id>2</Id>", "1"},
      {"Id", "abc42</Id>", "42"},  // no opening tag: the first three characters are skipped
      {"Id", "ab</Id>", ""},       // the closing tag starts within the skipped characters
      {"Id", "abc</Id>", ""},
      {"Id", "x</Id><Id>7</Id>", "7"},
      {"Id", "<Id><Id>5</Id></Id>", "<Id>5"},  // no nesting
      {"Id", "<id>5</id>", ""},                // case-sensitive
      {"Id", "<CallbackId>9</CallbackId><Id>3</Id>", "3"},
      {"Message", "<MessageType>T</MessageType><Message>m</Message>", "m"},
      {"Id", "<Id> 4 \r\n</Id>", " 4 \r\n"},  // nothing is trimmed
      {"Id", "<Id>a&amp;b</Id>", "a&amp;b"},  // nothing is unescaped
      {"Id", "<Id>a\0b</Id>"s, "a\0b"s},
      {"", "<>v</>", "v"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractTagValue(c.name, c.text), c.expected) << c.name << " in " << c.text;
  }
}

TEST(DropLeftDropRight, CountFromEitherEndForAnyCount) {
  // The extreme counts catch arithmetic that overflows: 6 - kMin, for instance, does not fit in 32
  // bits.
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  struct Case {
    AnsiString text;
    std::int32_t n;
    AnsiString left;
    AnsiString right;
  };
  // A count of zero or less keeps the whole text, and one at or beyond its length empties it. In
  // between, 2 turns "abcdef" into "cdef" from the left and "abcd" from the right.
  const Case cases[] = {
      {"abcdef", -3, "abcdef", "abcdef"},
      {"abcdef", 0, "abcdef", "abcdef"},
      {"abcdef", 1, "bcdef", "abcde"},
      {"abcdef", 2, "cdef", "abcd"},
      {"abcdef", 5, "f", "a"},
      {"abcdef", 6, "", ""},
      {"abcdef", 7, "", ""},
      {"abcdef", kMin, "abcdef", "abcdef"},
      {"abcdef", kMax, "", ""},
      {"", 0, "", ""},
      {"", 1, "", ""},
      {"", -1, "", ""},
      {"a\0b"s, 1, "\0b"s, "a\0"s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DropLeft(c.text, c.n), c.left) << c.text << " " << c.n;
    EXPECT_EQ(DropRight(c.text, c.n), c.right) << c.text << " " << c.n;
  }
}

}  // namespace
}  // namespace tavro
