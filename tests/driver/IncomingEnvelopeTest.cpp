/*
 * Writes envelopes for incoming messages and delivery reports, reads them back through TEnvelope
 * and DecodeMessageText, and compares the result with what went in. A separate test asks
 * TravelsAsPlainText directly, since its answer depends on the ANSI code page in force. That code
 * page is shared state: the types expected in the round-trip table hold for Windows-1252, so a
 * test that changes it must put it back.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "driver/IncomingEnvelope.h"
#include "envelope/unEnvelope.h"
#include "messagetext/MessageText.h"
#include "platform/AnsiCodePage.h"

namespace tavro::driver {
namespace {

// What the component makes of an "envelope" notification: line breaks go first, then FromXML,
// then DecodeMessageText.
struct Received {
  AnsiString type;
  WideString text;
  AnsiString originator, recipient, operatorName, callbackId, message;
};

Received AsTheComponentReadsIt(AnsiString payload) {
  // A raw line break in the message would be lost here, so the texts with line breaks below can
  // only arrive whole if they travel encoded.
  payload.erase(std::remove_if(payload.begin(), payload.end(), [](char c) { return c == '\r' || c == '\n'; }),
                payload.end());
  TEnvelope e("");
  e.FromXML(payload);
  return {e.MessageType(), DecodeMessageText(e.Message), e.Originator, e.Recepient, e.Operator, e.CallbackId,
          e.Message};
}

TEST(IncomingEnvelope, EveryTextArrivesUnchanged) {
  const struct {
    const char* name;
    std::u16string text;
    // SMS:TEXT where the text goes as plain code page bytes, SMS:TEXT:UCS2 where it has to be
    // encoded: a character outside the code page, XML markup, a control character, or text that
    // looks like an encoding marker.
    const char* type;
  } cases[] = {
      {"ascii", u"Hello world", "SMS:TEXT"},
      {"latin-1", u"caf\u00E9 \u00FC\u00DF", "SMS:TEXT"},
      {"euro is in windows-1252", u"5 \u20AC", "SMS:TEXT"},
      {"greek", u"a\u03A9", "SMS:TEXT:UCS2"},
      {"emoji", u"hi \U0001F600", "SMS:TEXT:UCS2"},
      {"ampersand", u"A & B", "SMS:TEXT:UCS2"},
      {"the five", u"&<>'\"", "SMS:TEXT:UCS2"},
      {"line break", u"Hello\r\nWorld", "SMS:TEXT:UCS2"},
      {"lone LF", u"a\nb", "SMS:TEXT:UCS2"},
      {"NUL", std::u16string(u"a\0b", 3), "SMS:TEXT:UCS2"},
      {"marker", u"say _UCS2_0041", "SMS:TEXT:UCS2"},
      {"section-sign marker", u"\u00A7UCS2\u00A7", "SMS:TEXT:UCS2"},
      {"not in windows-1252", u"\u0100", "SMS:TEXT:UCS2"},
      {"empty", u"", "SMS:TEXT"},
      {"500 characters", std::u16string(500, u'z'), "SMS:TEXT"},
  };
  const IncomingFields fields{"admin", "+19995550101", "+19995550102", "TAVRO"};
  AnsiString written;
  for (const auto& c : cases) {
    WriteIncomingMessageEnvelope(written, fields, c.text, NextEnvelopeId());
    const Received r = AsTheComponentReadsIt(written);
    EXPECT_EQ(r.type, c.type) << c.name;
    EXPECT_EQ(r.text, c.text) << c.name;
    EXPECT_EQ(r.originator, "+19995550101") << c.name;
    EXPECT_EQ(r.recipient, "+19995550102") << c.name;
    EXPECT_EQ(r.operatorName, "TAVRO") << c.name;
  }
}

TEST(IncomingEnvelope, PlainTextFollowsTheCodePage) {
  // U+0152 (OE) is in Windows-1252 and ISO-8859-15 but not in ISO-8859-1.
  const AnsiCodePage before = GetAnsiCodePage();
  SetAnsiCodePage(AnsiCodePage::Iso8859_1);
  EXPECT_FALSE(TravelsAsPlainText(u"\u0152"));
  SetAnsiCodePage(AnsiCodePage::Iso8859_15);
  EXPECT_TRUE(TravelsAsPlainText(u"\u0152"));
  // The checks above are EXPECT and not ASSERT, so this line is reached even when one fails and
  // later tests get their code page back.
  SetAnsiCodePage(before);
}

TEST(IncomingEnvelope, DeliveryReportCarriesTheCallbackIdAndCode) {
  const IncomingFields fields{"admin", "+15550001", "+15550002", "TAVRO"};
  AnsiString written;
  for (char code : {'0', '1', '2'}) {
    WriteDeliveryReportEnvelope(written, fields, "5208734", code, NextEnvelopeId());
    const Received r = AsTheComponentReadsIt(written);
    EXPECT_EQ(r.type, "DELIVERYREPORT");
    EXPECT_EQ(r.callbackId, "5208734");
    EXPECT_EQ(r.message, std::string(1, code));
  }
}

}  // namespace
}  // namespace tavro::driver
