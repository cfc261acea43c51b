// The RetryCount conversion: decimal, or a "$", "x" or "0x" prefix and up to eight hex digits.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "envelope/unEnvelope.h"

namespace tavro {
namespace {

using namespace std::string_literals;

struct Valid {
  AnsiString text;
  std::int32_t value;
};

const Valid kValid[] = {
    {"0", 0},
    {"6", 6},
    {"42", 42},
    {"007", 7},
    {"-0", 0},
    {"+5", 5},
    {"-5", -5},
    {"   12", 12},  // leading blanks
    {" -3", -3},
    {"2147483647", 2147483647},
    {"-2147483648", -2147483647 - 1},
    {"+2147483647", 2147483647},
    {"00000000000000000002147483647", 2147483647},  // leading zeros do not count against the range
    {"$0", 0},
    {"$1F", 31},
    {"$1f", 31},
    {"x10", 16},
    {"X10", 16},
    {"0x10", 16},
    {"0X10", 16},
    {"0xaBcD", 0xABCD},
    {"  $7FFFFFFF", 2147483647},
    {"$80000000", -2147483647 - 1},  // hex is a 32-bit pattern
    {"$FFFFFFFF", -1},
    {"0xFFFFFFFE", -2},
    {"$00000001", 1},
};

const AnsiString kInvalid[] = {
    "",
    " ",
    "   ",
    "12 ",  // blank after the digits
    "1 2",
    "12a",
    "a",
    "-",
    "+",
    "--1",
    "+-1",
    "- 1",
    "\t12",  // only the space counts as a blank
    "\n12",
    "2147483648",
    "-2147483649",
    "99999999999999999999",
    "1.0",
    "1e3",
    "$",
    "x",
    "0x",
    "0X",
    "$123456789",  // nine hex digits
    "$000000001",
    "$G",
    "$ 1",
    "$1 ",
    "+$1",
    "-$1",
    "-0x1",
    "+x1",
    "00x1",
    "0x0x1",
    "$$1",
    "1\0"s,
    "\0"s + "1",
    "\xEF\xBC\x91",  // a fullwidth digit in UTF-8 is not a digit
};

TEST(StrToInt, AcceptsDecimalAndPrefixedHex) {
  for (const Valid& c : kValid) {
    std::int32_t value = 0;
    EXPECT_NO_THROW(value = StrToInt(c.text)) << "'" << c.text << "'";
    EXPECT_EQ(value, c.value) << "'" << c.text << "'";
  }
}

TEST(StrToInt, RefusesEverythingElseNamingTheText) {
  for (const AnsiString& text : kInvalid) {
    try {
      const std::int32_t value = StrToInt(text);
      ADD_FAILURE() << "'" << text << "' gave " << value;
    } catch (const EConvertError& e) {
      // what() is a C string: compare the part before a NUL the text may hold.
      const AnsiString expected = "'" + text + "' is not a valid integer value";
      EXPECT_STREQ(e.what(), expected.c_str());
    }
  }
}

TEST(StrToInt, FromXMLReadsRetryCountWithTheSameRules) {
  TEnvelope env("o");
  env.FromXML("<RetryCount>  $FFFFFFFF</RetryCount>");
  EXPECT_EQ(env.RetryCount, -1);
  EXPECT_THROW(env.FromXML("<RetryCount>+$1</RetryCount>"), EConvertError);
}

}  // namespace
}  // namespace tavro
