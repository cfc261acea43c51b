// The GSM 03.38 tables, checked against the septet values phones use.
#include <gtest/gtest.h>

#include "smpp/Gsm0338.h"

namespace tavro::smpp {
namespace {

struct CharCase {
  char16_t ch;
  std::string septets;
};

// Every character of the default alphabet that is not ASCII at the same value, and the
// extension table.
const CharCase kTable[] = {
    {u'@', "\x00"},     {u'£', "\x01"},      {u'$', "\x02"},      {u'¥', "\x03"},     {u'è', "\x04"},
    {u'é', "\x05"},     {u'ù', "\x06"},      {u'ì', "\x07"},      {u'ò', "\x08"},     {u'Ç', "\x09"},
    {u'\n', "\x0A"},    {u'Ø', "\x0B"},      {u'ø', "\x0C"},      {u'\r', "\x0D"},    {u'Å', "\x0E"},
    {u'å', "\x0F"},     {u'Δ', "\x10"},      {u'_', "\x11"},      {u'Φ', "\x12"},     {u'Γ', "\x13"},
    {u'Λ', "\x14"},     {u'Ω', "\x15"},      {u'Π', "\x16"},      {u'Ψ', "\x17"},     {u'Σ', "\x18"},
    {u'Θ', "\x19"},     {u'Ξ', "\x1A"},      {u'Æ', "\x1C"},      {u'æ', "\x1D"},     {u'ß', "\x1E"},
    {u'É', "\x1F"},     {u' ', "\x20"},      {u'¤', "\x24"},      {u'¡', "\x40"},     {u'A', "\x41"},
    {u'Ä', "\x5B"},     {u'Ö', "\x5C"},      {u'Ñ', "\x5D"},      {u'Ü', "\x5E"},     {u'§', "\x5F"},
    {u'¿', "\x60"},     {u'a', "\x61"},      {u'ä', "\x7B"},      {u'ö', "\x7C"},     {u'ñ', "\x7D"},
    {u'ü', "\x7E"},     {u'à', "\x7F"},      {u'\f', "\x1B\x0A"}, {u'^', "\x1B\x14"}, {u'{', "\x1B\x28"},
    {u'}', "\x1B\x29"}, {u'\\', "\x1B\x2F"}, {u'[', "\x1B\x3C"},  {u'~', "\x1B\x3D"}, {u']', "\x1B\x3E"},
    {u'|', "\x1B\x40"}, {u'€', "\x1B\x65"},
};

std::string Septets(const CharCase& c) { return c.ch == u'@' ? std::string(1, '\0') : c.septets; }

TEST(Gsm0338, EachCharacterHasItsSeptets) {
  for (const auto& c : kTable) {
    const std::u16string text(1, c.ch);
    SCOPED_TRACE(static_cast<int>(c.ch));
    ASSERT_TRUE(gsm::CanEncode(text));
    EXPECT_EQ(gsm::Encode(text), Septets(c));
    EXPECT_EQ(gsm::Decode(Septets(c)), text);
    EXPECT_EQ(gsm::SeptetCount(text), Septets(c).size());
  }
}

TEST(Gsm0338, WholeAlphabetRoundTrips) {
  std::u16string all;
  for (int s = 0; s < 128; ++s) {
    if (s != gsm::kEscape) all += gsm::Decode(std::string(1, static_cast<char>(s)));
  }
  for (const auto& c : kTable) all.push_back(c.ch);
  const auto septets = gsm::Encode(all);
  ASSERT_TRUE(septets);
  EXPECT_EQ(gsm::Decode(*septets), all);
  EXPECT_EQ(septets->size(), gsm::SeptetCount(all));
}

TEST(Gsm0338, RefusesWhatTheAlphabetLacks) {
  for (const std::u16string text : {u"ç", u"á", u"`", u"Ж", u"\u00A0", u"a\U0001F600", u"\x1B"}) {
    EXPECT_FALSE(gsm::CanEncode(text));
    EXPECT_EQ(gsm::Encode(text), std::nullopt);
  }
  EXPECT_TRUE(gsm::CanEncode(u""));
  EXPECT_EQ(gsm::Encode(u""), "");
}

TEST(Gsm0338, SeptetCountCountsExtensionTwiceAndStrangersOnce) {
  EXPECT_EQ(gsm::SeptetCount(u"Hello"), 5u);
  EXPECT_EQ(gsm::SeptetCount(u"€10 [x]"), 10u);
  EXPECT_EQ(gsm::SeptetCount(u"ЖЖ"), 2u);
  EXPECT_EQ(gsm::SeptetCount(u"{Ж}"), 5u);
}

TEST(Gsm0338, DecodeIsLenient) {
  // An unknown escape reads as the base character, a lone escape at the end as a blank, and the
  // eighth bit is ignored.
  EXPECT_EQ(gsm::Decode("\x1B"
                        "A"),
            u"A");
  EXPECT_EQ(gsm::Decode("ab\x1B"), u"ab ");
  EXPECT_EQ(gsm::Decode("\x1B\x1B"), u" ");
  EXPECT_EQ(gsm::Decode("\xC1\x80"), u"A@");
  EXPECT_EQ(gsm::Decode("\x9B\x65"), u"€");
}

}  // namespace
}  // namespace tavro::smpp
