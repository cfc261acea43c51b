/*
 * Checks the step from an envelope's XML text to a message ready for SMPP. ReadEnvelope returns
 * either a Refusal, whose text is compared word for word, or an OutgoingMessage with its data
 * coding, its addresses and the text split into parts. The tests build envelopes with
 * EnvelopeFields and EnvelopeText, or with TEnvelope itself to include its escaping. Long texts
 * are put back together from their parts and decoded, so splitting and coding are checked as one
 * round trip.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "EnvelopeText.h"
#include "driver/EnvelopeReader.h"
#include "envelope/unEnvelope.h"
#include "smpp/Pdu.h"
#include "smpp/Text.h"

namespace tavro::driver {
namespace {

using test::EnvelopeFields;
using test::EnvelopeText;

TEST(ReadEnvelope, RefusalsSayWhatIsWrong) {
  const std::string long30 = "+123456789012345678901234567890";
  struct Case {
    std::string text;
    std::string refusal;
  };
  std::string badRetry = EnvelopeText(EnvelopeFields());
  // The 14 characters are the length of "<RetryCount>6<". This relies on 6 being the default of
  // EnvelopeFields: with another default find would return npos and replace would throw.
  badRetry.replace(badRetry.find("<RetryCount>6<"), 14, "<RetryCount>six<");
  // The empty text has no recipient either, yet the refusal names RetryCount: that field is
  // checked first. The overlong originator has 21 digits, one past the limit. The last text has
  // 255 * 153 + 1 = 39016 characters, one more than 255 parts of 153 can carry.
  const Case cases[] = {
      {EnvelopeText(EnvelopeFields().To("")), "invalid envelope: no recipient"},
      {"", "invalid envelope: RetryCount '' is not a valid integer value"},
      {badRetry, "invalid envelope: RetryCount 'six' is not a valid integer value"},
      {EnvelopeText(EnvelopeFields().To(long30)),
       "invalid envelope: recipient '" + long30 + "' is longer than 20 characters"},
      {EnvelopeText(EnvelopeFields().From("+123456789012345678901")),
       "invalid envelope: originator '+123456789012345678901' is longer than 20 characters"},
      {EnvelopeText(EnvelopeFields().Text(std::string(255 * 153 + 1, 'a'))), "invalid envelope: message too long"},
  };
  for (const Case& c : cases) {
    auto read = ReadEnvelope(c.text, 1);
    // Must stop the test here, since std::get on the other alternative throws.
    ASSERT_TRUE(std::holds_alternative<Refusal>(read)) << c.refusal;
    EXPECT_EQ(std::get<Refusal>(read).text, c.refusal);
  }
  // The largest text that still fits 255 parts is taken.
  EXPECT_TRUE(std::holds_alternative<OutgoingMessage>(
      ReadEnvelope(EnvelopeText(EnvelopeFields().Text(std::string(255 * 153, 'a'))), 1)));
}

TEST(ReadEnvelope, TextGoesOutInTheCodingItNeeds) {
  struct Case {
    const char* name;
    EnvelopeFields fields;
    std::uint8_t coding;
    std::u16string text;  // what the parts decode to
    std::size_t parts;
  };
  // A single message holds 160 GSM characters, a part of a longer one 153, as its header takes the
  // room of 7. So 161 characters need 2 parts, and 500 need 4: three full ones make 459 and the
  // last carries 41. One character outside the GSM alphabet moves the whole text to Latin-1: \xE0
  // alone would fit, \xEA does not. The UCS2 type keeps UCS-2 even for text that GSM could carry.
  const Case cases[] = {
      {"gsm", EnvelopeFields().Text("Hello @ world"), smpp::coding::SmscDefault, u"Hello @ world", 1},
      {"gsm accent", EnvelopeFields().Text("caf\xE9"), smpp::coding::SmscDefault, u"caf\u00E9", 1},
      // The euro sign is byte 0x80 in Windows-1252 and in the GSM extension table.
      {"ansi euro", EnvelopeFields().Text("5 \x80"), smpp::coding::SmscDefault, u"5 \u20AC", 1},
      {"latin-1 only", EnvelopeFields().Text("\xEA\xE0"), smpp::coding::Latin1, u"\u00EA\u00E0", 1},
      {"specials, escaped in the envelope", EnvelopeFields().Text("1 < 2 & 'x' > \"y\""), smpp::coding::SmscDefault,
       u"1 < 2 & 'x' > \"y\"", 1},
      {"ucs2 type", EnvelopeFields().Text("_UCS2_006103A9").Type("SMS:TEXT:UCS2"), smpp::coding::Ucs2, u"a\u03A9", 1},
      {"ucs2 type, gsm text", EnvelopeFields().Text("_UCS2_006100620063").Type("SMS:TEXT:UCS2"), smpp::coding::Ucs2,
       u"abc", 1},
      {"ucs2 line break", EnvelopeFields().Text("_UCS2_0061000D000A0062").Type("SMS:TEXT:UCS2"), smpp::coding::Ucs2,
       u"a\r\nb", 1},
      {"other type is plain", EnvelopeFields().Text("_UCS2_0061").Type("GSMSMS"), smpp::coding::SmscDefault,
       u"_UCS2_0061", 1},
      {"empty text", EnvelopeFields().Text(""), smpp::coding::SmscDefault, u"", 1},
      {"160 gsm", EnvelopeFields().Text(std::string(160, 'x')), smpp::coding::SmscDefault, std::u16string(160, u'x'),
       1},
      {"161 gsm", EnvelopeFields().Text(std::string(161, 'x')), smpp::coding::SmscDefault, std::u16string(161, u'x'),
       2},
      {"500 gsm", EnvelopeFields().Text(std::string(500, 'y')), smpp::coding::SmscDefault, std::u16string(500, u'y'),
       4},
  };
  for (const Case& c : cases) {
    auto read = ReadEnvelope(EnvelopeText(c.fields), 7);
    ASSERT_TRUE(std::holds_alternative<OutgoingMessage>(read)) << c.name << ": " << std::get<Refusal>(read).text;
    const OutgoingMessage& m = std::get<OutgoingMessage>(read);
    EXPECT_EQ(m.dataCoding, c.coding) << c.name;
    ASSERT_EQ(m.parts.size(), c.parts) << c.name;
    EXPECT_EQ(m.udh, c.parts > 1) << c.name;
    std::string octets;
    for (const std::string& part : m.parts) {
      // Each part of a split message starts with a 6-octet header: its length, the element's id
      // and length, the reference, the number of parts and this part's number. Octet 3 is
      // therefore the reference given to ReadEnvelope, and the text starts at octet 6.
      if (m.udh) {
        ASSERT_GE(part.size(), 6u);
        EXPECT_EQ(static_cast<unsigned char>(part[3]), 7u) << c.name << ": the reference";
        octets += part.substr(6);
      } else {
        octets += part;
      }
    }
    // Decoded after joining, so text lost or repeated at a boundary between parts shows up as a
    // difference.
    EXPECT_EQ(smpp::DecodeText(m.dataCoding, octets), c.text) << c.name;
  }
}

TEST(ReadEnvelope, AddressesAndIdsComeBackAsPlainText) {
  TEnvelope e("admin");
  e.Id = "5208734";
  e.CallbackId = "cb&1";  // ToXML escapes these; the driver must undo it
  e.Recepient = "+1 555 0001";
  e.Originator = "R&D";
  e.Message = "Hi";
  auto read = ReadEnvelope(e.ToXML(), 1);
  ASSERT_TRUE(std::holds_alternative<OutgoingMessage>(read));
  const OutgoingMessage& m = std::get<OutgoingMessage>(read);
  EXPECT_EQ(m.smsId, "5208734");
  EXPECT_EQ(m.callbackId, "cb&1");
  // The leading + selects type 1, international, and is dropped from the digits together with the
  // spaces.
  EXPECT_EQ(m.destination.ton, 1);
  EXPECT_EQ(m.destination.npi, 1);
  EXPECT_EQ(m.destination.digits, "15550001");
  EXPECT_EQ(m.source.ton, 5);  // alphanumeric
  EXPECT_EQ(m.source.digits, "R&D");

  // An empty originator is allowed and leaves the source without digits, whereas an empty
  // recipient is refused.
  auto noSender = ReadEnvelope(EnvelopeText(EnvelopeFields().From("")), 1);
  ASSERT_TRUE(std::holds_alternative<OutgoingMessage>(noSender));
  EXPECT_TRUE(std::get<OutgoingMessage>(noSender).source.digits.empty());
}

}  // namespace
}  // namespace tavro::driver
