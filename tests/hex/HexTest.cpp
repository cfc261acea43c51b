#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "hex/Hex.h"

namespace tavro::hex {
namespace {

// What printf's %0*x and %0*X write, as the reference.
std::string Printf(std::uint64_t value, int minWidth, Case letters) {
  // Must stay larger than the widest request plus the terminator, here 20 + 1, or the reference
  // itself would be cut short.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, letters == Case::Upper ? "%0*" PRIX64 : "%0*" PRIx64, minWidth, value);
  return buffer;
}

TEST(Hex, NumbersAreWhatPrintfWrites) {
  const std::uint64_t values[] = {
      0, 1, 9, 10, 15, 16, 0x1F, 0xABC, 0xFFFF, 0x10000, 0xDEADBEEF, 0x123456789ABCDEF0, UINT64_MAX, UINT64_MAX - 1};
  for (const std::uint64_t value : values) {
    for (int minWidth : {0, 1, 2, 4, 10, 16, 20}) {
      for (Case letters : {Case::Lower, Case::Upper}) {
        std::string out = "x=";
        AppendNumber(out, value, minWidth, letters);
        EXPECT_EQ(out, "x=" + Printf(value, minWidth, letters)) << value << " in " << minWidth;
      }
    }
  }
  // Every width of a 64-bit value, the shifts at its edges included.
  for (int bits = 0; bits < 64; ++bits) {
    for (std::uint64_t value : {std::uint64_t{1} << bits, (std::uint64_t{1} << bits) - 1}) {
      std::string out;
      AppendNumber(out, value, 1, Case::Lower);
      EXPECT_EQ(out, Printf(value, 1, Case::Lower)) << bits;
    }
  }
}

TEST(Hex, FixedWidthKeepsTheLastDigits) {
  char buffer[8] = {};
  // The result points just past the last digit written, so calls can be chained.
  EXPECT_EQ(WriteFixed(buffer, 0x12345, 4, Case::Upper), buffer + 4);
  EXPECT_EQ(std::string(buffer, 4), "2345");
  EXPECT_EQ(WriteFixed(buffer, 0xA, 4, Case::Lower), buffer + 4);
  EXPECT_EQ(std::string(buffer, 4), "000a");
  EXPECT_EQ(WriteFixed(buffer, 0xFF, 0, Case::Lower), buffer);
}

TEST(Hex, BytesAndEscapes) {
  std::string out = ">";
  // The explicit length is needed because the first byte is NUL, which would otherwise end the
  // string at once.
  AppendBytes(out, std::string("\x00\x01\x7F\x80\xAB\xFF", 6), Case::Lower);
  EXPECT_EQ(out, ">00017f80abff");
  out.clear();
  AppendBytes(out, "", Case::Upper);
  EXPECT_EQ(out, "");
  AppendBytes(out, "\xAB", Case::Upper);
  EXPECT_EQ(out, "AB");

  std::string text = "a";
  AppendByteEscape(text, 0x1B, Case::Lower);
  AppendByteEscape(text, 0xFF, Case::Upper);
  EXPECT_EQ(text, "a\\x1b\\xFF");
  std::u16string wide = u"b";
  AppendByteEscape(wide, 0x9F, Case::Upper);
  AppendByteEscape(wide, 0x00, Case::Lower);
  EXPECT_EQ(wide, u"b\\x9F\\x00");
}

TEST(Hex, ReadsWhatItWritesAndRefusesTheRest) {
  struct Row {
    const char* digits;
    std::size_t maxDigits;
    bool ok;
    std::uint64_t value;
  };
  const Row rows[] = {
      {"0", 16, true, 0},
      {"1f", 16, true, 0x1f},
      {"1F", 16, true, 0x1f},
      {"00ff", 16, true, 0xff},
      {"ffffffffffffffff", 16, true, 0xffffffffffffffffu},
      {"1ffffffffffffffff", 17, false, 0},  // 17 digits never fit
      {"123456789", 8, false, 0},
      {"12345678", 8, true, 0x12345678},
      {"", 16, false, 0},
      {"0x1", 16, false, 0},
      {"-1", 16, false, 0},
      {"g", 16, false, 0},
      {" 1", 16, false, 0},
  };
  for (const Row& c : rows) {
    std::uint64_t value = 7;
    EXPECT_EQ(ReadNumber(c.digits, value, c.maxDigits), c.ok) << c.digits;
    EXPECT_EQ(value, c.ok ? c.value : 7u) << c.digits << ": a refusal leaves the value alone";
  }
  for (std::uint64_t v : {std::uint64_t{0}, std::uint64_t{0xabc}, std::uint64_t{0xdeadbeefcafe}}) {
    for (Case letters : {Case::Lower, Case::Upper}) {
      std::string text;
      AppendNumber(text, v, 1, letters);
      std::uint64_t back = 0;
      EXPECT_TRUE(ReadNumber(text, back));
      EXPECT_EQ(back, v);
    }
  }
  EXPECT_EQ(DigitValue('a'), 10);
  EXPECT_EQ(DigitValue('F'), 15);
  EXPECT_EQ(DigitValue('G'), -1);
  EXPECT_EQ(DigitValue('/'), -1);
}

}  // namespace
}  // namespace tavro::hex
