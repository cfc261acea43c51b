#include <gtest/gtest.h>

#include <string>

#include "driver/IncomingEnvelope.h"
#include "envelope/unEnvelope.h"

namespace tavro::driver {
namespace {

// The text TEnvelope::ToXML gives for a delivery report with these fields.
AnsiString ThroughTEnvelope(const IncomingFields& fields, const AnsiString& callbackId, char code, AnsiString& id) {
  TEnvelope e(fields.owner);
  e.Originator = fields.originator;
  e.Recepient = fields.recipient;
  e.Operator = fields.operatorName;
  e.SetMessageType("DELIVERYREPORT");
  e.CallbackId = callbackId;
  e.Message = AnsiString(1, code);
  id = e.Id;
  return e.ToXML();
}

TEST(ReportEnvelope, IsWhatTEnvelopeWrites) {
  const IncomingFields fieldSets[] = {
      {"admin", "+15550001", "+15550002", "TAVRO"},
      {"", "", "", ""},
      {"o'neil & co", "<+1>", "\"2\"", "A&B<C>'D\""},
      {std::string(300, 'u'), std::string(20, '9'), std::string(1, '\xA7'), "\xE9t\xE9"},
  };
  const AnsiString callbackIds[] = {"5208734", "", "0", "a&b", "<id>", "'q'", "\"", "&amp;", std::string(200, '&'),
                                    "x\ty\r\nz", std::string("nul\0in", 6)};
  const char codes[] = {'0', '1', '2', '&', '<', '>', '\'', '"', '\0'};
  for (const IncomingFields& fields : fieldSets) {
    for (const AnsiString& callbackId : callbackIds) {
      for (char code : codes) {
        AnsiString id;
        const AnsiString expected = ThroughTEnvelope(fields, callbackId, code, id);
        ASSERT_EQ(DeliveryReportEnvelope(fields, callbackId, code, id), expected)
            << "owner '" << fields.owner << "' callbackId '" << callbackId << "' code " << int(code);
      }
    }
  }
}

TEST(ReportEnvelope, DrawsAFreshIdLikeANewEnvelope) {
  const IncomingFields fields{"admin", "+15550001", "+15550002", "TAVRO"};
  const AnsiString texts[] = {DeliveryReportEnvelope(fields, "77", '0'), DeliveryReportEnvelope(fields, "77", '0')};
  TEnvelope first(""), second("");
  first.FromXML(texts[0]);
  second.FromXML(texts[1]);
  for (int i = 0; i < 2; ++i) {
    const TEnvelope& e = i == 0 ? first : second;
    ASSERT_FALSE(e.Id.empty());
    EXPECT_EQ(e.Id.find_first_not_of("0123456789"), AnsiString::npos) << e.Id;
    EXPECT_LE(std::stoul(e.Id), 9999998u);
    EXPECT_EQ(e.CallbackId, "77");
    EXPECT_EQ(texts[i], DeliveryReportEnvelope(fields, "77", '0', e.Id));
  }
  EXPECT_NE(first.Id, second.Id);  // 1 in 10 million to fail by chance
}

}  // namespace
}  // namespace tavro::driver
