// The GSM 03.38 tables, checked against the septet values phones use.
#include <gtest/gtest.h>

#include "smpp/Gsm0338.h"

namespace tavro::smpp {
namespace {

// Septets are stored unpacked, one to an octet. An extension character takes two: the escape 0x1B
// and its code.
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

// The table entry for '@' is a C string that ends at its own NUL and so becomes an empty string.
// The single zero octet it stands for is supplied here.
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
    // The escape code is left out because it is a prefix and not a character.
    if (s != gsm::kEscape) all += gsm::Decode(std::string(1, static_cast<char>(s)));
  }
  // Adds the extension characters, which the loop above cannot reach because each needs two
  // octets.
  for (const auto& c : kTable) all.push_back(c.ch);
  const auto septets = gsm::Encode(all);
  ASSERT_TRUE(septets);
  EXPECT_EQ(gsm::Decode(*septets), all);
  EXPECT_EQ(septets->size(), gsm::SeptetCount(all));
}

TEST(Gsm0338, RefusesWhatTheAlphabetLacks) {
  // Near misses are refused too: "ç" although "Ç" is in the table, and the no-break space although
  // the plain blank is. One foreign character refuses the whole text, as with "a" before the
  // emoji. The escape code is not a character of its own.
  for (const std::u16string text : {u"ç", u"á", u"`", u"Ж", u"\u00A0", u"a\U0001F600", u"\x1B"}) {
    EXPECT_FALSE(gsm::CanEncode(text));
    EXPECT_EQ(gsm::Encode(text), std::nullopt);
  }
  EXPECT_TRUE(gsm::CanEncode(u""));
  // Empty text encodes to an empty string, which callers must keep apart from the nullopt of a
  // refusal.
  EXPECT_EQ(gsm::Encode(u""), "");
}

TEST(Gsm0338, SeptetCountCountsExtensionTwiceAndStrangersOnce) {
  EXPECT_EQ(gsm::SeptetCount(u"Hello"), 5u);
  // The euro sign and both brackets take two each, the other four characters one: 6 + 4 = 10.
  EXPECT_EQ(gsm::SeptetCount(u"€10 [x]"), 10u);
  EXPECT_EQ(gsm::SeptetCount(u"ЖЖ"), 2u);
  // Counting works on text that Encode refuses: 2 + 1 + 2.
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

TEST(Gsm0338Packed, SevenSeptetsGoIntoSevenOctetsAndBack) {
  struct Case {
    const char* name;
    std::string septets;
    unsigned fill;
    std::string packed;
    std::string unpacked;  // when it is not the septets themselves
  };
  const Case cases[] = {
      // The example every description of the packed form gives.
      {"hellohello", "hellohello", 0, "\xE8\x32\x9B\xFD\x46\x97\xD9\xEC\x37", ""},
      // Eight septets fill seven octets exactly.
      {"eight", "12345678", 0, "\x31\xD9\x8C\x56\xB3\xDD\x70", ""},
      // Seven septets leave seven spare bits, which must not read as "@": a CR pads them.
      {"seven", "1234567", 0, "\x31\xD9\x8C\x56\xB3\xDD\x1A", ""},
      // A CR of its own on an octet boundary would be taken for that padding: it is sent twice.
      {"a last CR", "1234567\r", 0, "\x31\xD9\x8C\x56\xB3\xDD\x1A\x0D", "1234567\r\r"},
      // Behind a 6-octet UDH the first septet starts after one fill bit.
      {"after a UDH", "hi", 1, "\xD0\x69", ""},
      {"empty", "", 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gsm::Pack(c.septets, c.fill), c.packed);
    EXPECT_EQ(gsm::Unpack(c.packed, c.fill), c.unpacked.empty() ? c.septets : c.unpacked);
  }
  EXPECT_EQ(gsm::FillBits(6), 1u);
  EXPECT_EQ(gsm::FillBits(7), 0u);
  EXPECT_EQ(gsm::FillBits(0), 0u);
  // A full part behind a 6-octet UDH: 153 septets in 134 octets.
  const std::string part(153, 'x');
  EXPECT_EQ(gsm::Pack(part, 1).size(), 134u);
  EXPECT_EQ(gsm::Unpack(gsm::Pack(part, 1), 1), part);
}

}  // namespace
}  // namespace tavro::smpp
