// The inbox's JSON of a message: what its data coding means, the GSM 03.38 message class
// included, and the text read in the coding's alphabet.
#include <gtest/gtest.h>

#include "engine/web/MessageJson.h"
#include "engine/web/MessageStore.h"
#include "smpp/Text.h"

namespace tavro::engine::web {
namespace {

using std::chrono::milliseconds;

TEST(MessageJson, ShowsTheCodingsAlphabetAndMessageClass) {
  struct Case {
    std::uint8_t dc;
    bool ucs2;
    const char* coding;
    nlohmann::json messageClass;
  };
  const Case cases[] = {
      {0x00, false, "GSM 03.38", nullptr}, {0x08, true, "UCS2", nullptr},  {0x18, true, "UCS2", 0},
      {0x11, false, "GSM 03.38", 1},       {0x16, false, "8-bit data", 2}, {0xE8, true, "UCS2", nullptr},
      {0xC0, false, "GSM 03.38", nullptr}, {0xF0, false, "GSM 03.38", 0},  {0xF7, false, "8-bit data", 3},
  };
  const std::u16string text = u"Flash \u00e9t\u00e9";
  MessageStore store(100, 1 << 20);
  std::uint64_t messageId = 0xa00001;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.coding + std::string(" ") + std::to_string(c.dc));
    SubmitEvent e;
    e.at = std::chrono::system_clock::now();
    e.session = 1;
    e.account = "admin";
    e.messageId = messageId++;
    e.sm.destination_addr = "4930123";
    e.sm.data_coding = c.dc;
    e.sm.short_message = c.ucs2 ? smpp::EncodeText(text, true).octets : std::string("Flash news");
    const Message* m = store.Find(store.Apply(e));
    ASSERT_NE(m, nullptr);
    const nlohmann::json json = ToJson(*m);
    EXPECT_EQ(json["dataCoding"], c.dc);
    EXPECT_EQ(json["coding"].get<std::string>(), c.coding);
    EXPECT_EQ(json["messageClass"], c.messageClass);
    ASSERT_EQ(json["pdus"].size(), 1u);
    EXPECT_EQ(json["pdus"][0]["messageClass"], c.messageClass);
    EXPECT_EQ(json["text"], c.ucs2 ? "Flash \u00e9t\u00e9" : "Flash news");
  }
}

// What a client refused for now shows on the part it belongs to: which delivery, the status, the
// try, and when it goes again (null: it expired).
TEST(MessageJson, ShowsTheRefusalsOfAPartsDeliveries) {
  MessageStore store(10, 1 << 20);
  SubmitEvent submit;
  submit.at = std::chrono::system_clock::now();
  submit.account = "alice";
  submit.messageId = 0xa00001;
  submit.sm.destination_addr = "4922222";
  submit.sm.short_message = "try me";
  const std::uint64_t id = store.Apply(submit);
  OutgoingEvent refused{
      submit.at, 0xa00001, Outgoing::Forwarded, {}, Refusal{smpp::status::RXTAPPN, 1, milliseconds(100)}};
  EXPECT_EQ(store.Apply(refused), id);
  refused.at += milliseconds(100);
  refused.refusal = Refusal{smpp::status::RMSGQFUL, 2, std::nullopt};
  EXPECT_EQ(store.Apply(refused), id);

  const nlohmann::json refusals = ToJson(*store.Find(id))["pdus"][0]["refusals"];
  ASSERT_EQ(refusals.size(), 2u) << refusals.dump();
  EXPECT_EQ(refusals[0]["delivery"], "forwarded");
  EXPECT_EQ(refusals[0]["attempt"], 1);
  EXPECT_EQ(refusals[0]["status"].get<std::string>().rfind("ESME_RX_T_APPN (0x64)", 0), 0u);
  EXPECT_EQ(refusals[0]["retryAt"], IsoTime(submit.at + milliseconds(100)));
  EXPECT_EQ(refusals[1]["attempt"], 2);
  EXPECT_TRUE(refusals[1]["retryAt"].is_null()) << "expired";
  EXPECT_EQ(ToJson(*store.Find(id))["status"], "accepted") << "a refusal is no receipt";
}

}  // namespace
}  // namespace tavro::engine::web
