// Every code page against glibc's iconv, a source independent of the one the tables were
// generated from: each byte that iconv maps must map to the same code unit here and back, and
// each byte that iconv calls invalid must stand for its own value here.
#include <gtest/gtest.h>
#include <iconv.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "platform/AnsiCodePage.h"
#include "tests/platform/CodePageGuard.h"

namespace tavro {
namespace {

using test::CodePageGuard;

// One conversion with iconv, flushed, so that the stateful converters (CP1255, CP1258) hand over
// what they hold back. std::nullopt when iconv refuses the input.
std::optional<std::string> Iconv(const char* to, const char* from, const std::string& input) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("iconv has no ") + from + " to " + to);
  std::string in = input;
  std::string out(64, '\0');
  char* inPtr = in.data();
  std::size_t inLeft = in.size();
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  const std::size_t converted = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  const bool flushed = converted != static_cast<std::size_t>(-1) &&
                       iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<std::size_t>(-1);
  iconv_close(cd);
  if (!flushed) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

std::string Utf16Le(char16_t unit) { return {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)}; }

struct Page {
  AnsiCodePage page;
  const char* iconvName;
};

constexpr Page kPages[] = {
    {AnsiCodePage::Windows1252, "CP1252"},     {AnsiCodePage::Iso8859_1, "ISO-8859-1"},
    {AnsiCodePage::Iso8859_15, "ISO-8859-15"}, {AnsiCodePage::Windows874, "CP874"},
    {AnsiCodePage::Windows1250, "CP1250"},     {AnsiCodePage::Windows1251, "CP1251"},
    {AnsiCodePage::Windows1253, "CP1253"},     {AnsiCodePage::Windows1254, "CP1254"},
    {AnsiCodePage::Windows1255, "CP1255"},     {AnsiCodePage::Windows1256, "CP1256"},
    {AnsiCodePage::Windows1257, "CP1257"},     {AnsiCodePage::Windows1258, "CP1258"},
};

TEST(AnsiCodePageIconv, EveryByteAgreesWithGlibc) {
  CodePageGuard guard;
  for (const Page& p : kPages) {
    SetAnsiCodePage(p.page);
    for (int b = 0x80; b < 0x100; ++b) {
      const auto byte = static_cast<unsigned char>(b);
      const char16_t unit = AnsiCharToWide(byte);
      const std::optional<std::string> decoded = Iconv("UTF-16LE", p.iconvName, std::string(1, static_cast<char>(b)));
      if (!decoded) {
        EXPECT_EQ(unit, char16_t(b)) << p.iconvName << ": undefined byte " << b << " keeps its value";
        continue;
      }
      ASSERT_EQ(decoded->size(), 2u) << p.iconvName << " byte " << b << " is more than one code unit in iconv";
      EXPECT_EQ(*decoded, Utf16Le(unit)) << p.iconvName << " byte " << b;
      EXPECT_EQ(Iconv(p.iconvName, "UTF-16LE", Utf16Le(unit)), std::string(1, static_cast<char>(b)))
          << p.iconvName << " code unit " << int{unit} << " back to a byte";
    }
  }
}

}  // namespace
}  // namespace tavro
