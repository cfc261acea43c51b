/*
 * Checks that the driver's direct envelope writers give byte for byte the text that
 * TEnvelope::ToXML gives for the same fields. The expected text comes from a TEnvelope filled in
 * by hand, and its Id is passed to the writer, since both texts must carry the same one. The
 * output strings outlive a single case, so a write also has to replace what the case before left
 * there. One test looks only at where the text is written, not at what it says.
 */
#include <gtest/gtest.h>

#include <string>

#include "driver/IncomingEnvelope.h"
#include "envelope/unEnvelope.h"
#include "messagetext/MessageText.h"
#include "platform/AnsiCodePage.h"

namespace tavro::driver {
namespace {

// The text TEnvelope::ToXML gives for a delivery report with these fields.
AnsiString ThroughTEnvelope(const IncomingFields& fields, const AnsiString& callbackId, char code, AnsiString& id) {
  TEnvelope e{AnsiString(fields.owner)};
  e.Originator = fields.originator;
  e.Recepient = fields.recipient;
  e.Operator = fields.operatorName;
  e.SetMessageType("DELIVERYREPORT");
  e.CallbackId = callbackId;
  // A count and a character, so the code '\0' still makes a message of one byte.
  e.Message = AnsiString(1, code);
  // Nothing here sets Id, so the caller gets the one the envelope holds; a writer given another
  // could not match.
  id = e.Id;
  return e.ToXML();
}

TEST(ReportEnvelope, IsWhatTEnvelopeWrites) {
  const std::string longOwner(300, 'u'), longNumber(20, '9'), section(1, '\xA7');
  const IncomingFields fieldSets[] = {
      {"admin", "+15550001", "+15550002", "TAVRO"},
      {"", "", "", ""},
      {"o'neil & co", "<+1>", "\"2\"", "A&B<C>'D\""},
      {longOwner, longNumber, section, "\xE9t\xE9"},
      {longOwner, "+15550001", "+15550002", "<Message>"},  // the operator alone changes
      {"<Id></Id><CallbackId>", "<Originator>", "<Recepient>", "TAVRO"},
  };
  AnsiString written, kept;
  // One writer for every case, as a session keeps it: it must notice each new owner and operator.
  ReportEnvelopeWriter writer;
  // The last id gives its length, 6, because a string made from the literal alone would end at the
  // NUL, after 3 characters.
  const AnsiString callbackIds[] = {"5208734",
                                    "",
                                    "0",
                                    "a&b",
                                    "<id>",
                                    "'q'",
                                    "\"",
                                    "&amp;",
                                    std::string(200, '&'),
                                    "x\ty\r\nz",
                                    std::string("nul\0in", 6)};
  const char codes[] = {'0', '1', '2', '&', '<', '>', '\'', '"', '\0'};
  // 6 field sets, 11 callback ids and 9 codes make 594 cases. The field sets are outermost, so the
  // kept writer makes 99 writes with one set before the next comes.
  for (const IncomingFields& fields : fieldSets) {
    for (const AnsiString& callbackId : callbackIds) {
      for (char code : codes) {
        AnsiString id;
        const AnsiString expected = ThroughTEnvelope(fields, callbackId, code, id);
        WriteDeliveryReportEnvelope(written, fields, callbackId, code, id);
        ASSERT_EQ(written, expected) << "owner '" << fields.owner << "' callbackId '" << callbackId << "' code "
                                     << int(code);
        writer.Write(kept, fields, callbackId, code, id);
        ASSERT_EQ(kept, expected) << "kept: owner '" << fields.owner << "' callbackId '" << callbackId << "' code "
                                  << int(code);
      }
    }
  }
}

// The I/O thread keeps one buffer for these texts: once it has grown, writing reuses it.
TEST(ReportEnvelope, IsWrittenIntoTheBufferItWasGiven) {
  const IncomingFields fields{"o'neil & co", "+15550001", "<+2>", "A&B"};
  AnsiString out;
  // The longest text goes first, so the buffer has its full size before its address is taken.
  WriteIncomingMessageEnvelope(out, fields, std::u16string(160, u'\u03A9'), "1234567");
  const char* const buffer = out.data();
  for (int i = 0; i < 3; ++i) {
    WriteDeliveryReportEnvelope(out, fields, "a&b", '2', "7654321");
    EXPECT_EQ(out.data(), buffer);
    WriteIncomingMessageEnvelope(out, fields, u"caf\u00E9", "7654321");
    EXPECT_EQ(out.data(), buffer);
    // As long as the first write, the id of 7 digits included, so it stays in place only if the
    // shorter writes kept the capacity.
    WriteIncomingMessageEnvelope(out, fields, std::u16string(160, u'\u03A9'), "7654321");
    EXPECT_EQ(out.data(), buffer);
  }
}

TEST(IncomingMessageEnvelope, IsWhatTEnvelopeWrites) {
  const std::string longOwner(300, 'u');
  const IncomingFields fieldSets[] = {
      {"admin", "+19995550101", "+19995550102", "TAVRO"},
      {"", "", "", ""},
      {"o'neil & co", "<+1>", "\"2\"", "A&B<C>'D\""},
      {longOwner, "+1", "2", "\xE9t\xE9"},
  };
  const std::u16string texts[] = {u"Hello",
                                  u"",
                                  u"caf\u00E9",
                                  u"a\u03A9",
                                  u"A & B",
                                  u"a\r\nb",
                                  std::u16string(u"x\0y", 3),
                                  u"_UCS2_0041",
                                  std::u16string(400, u'z')};
  AnsiString written;
  for (const IncomingFields& fields : fieldSets) {
    for (const std::u16string& text : texts) {
      TEnvelope e{AnsiString(fields.owner)};
      e.Originator = fields.originator;
      e.Recepient = fields.recipient;
      e.Operator = fields.operatorName;
      // The expected form follows TravelsAsPlainText, so the writer must make the same choice for
      // each text: ANSI, or the UCS2 type with hex after "_UCS2_".
      if (TravelsAsPlainText(text)) {
        e.Message = WideToAnsi(text);
      } else {
        e.SetMessageType("SMS:TEXT:UCS2");
        e.Message = "_UCS2_" + EncodeUCS2Hex(text);
      }
      WriteIncomingMessageEnvelope(written, fields, text, e.Id);
      ASSERT_EQ(written, e.ToXML()) << "owner '" << fields.owner << "' text of " << text.size();
    }
  }
}

}  // namespace
}  // namespace tavro::driver
