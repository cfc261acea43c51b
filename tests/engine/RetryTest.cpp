// deliver_sm that a client answers with a temporary error (ESME_RX_T_APPN, ESME_RTHROTTLED,
// ESME_RMSGQFUL) are sent again later and later, and expire after their last try with an
// EXPIRED receipt to the sender where one is still to come. The engine runs in-process on a clock
// the test moves (--retry-delay 100: tries 100 and 200 ms apart on it).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "smpp/Receipt.h"
#include "smpp/Text.h"
#include "tests/engine/InProcessEngine.h"
#include "tests/engine/RawClient.h"
#include "tests/engine/TempFile.h"

namespace tavro::test {
namespace {

namespace cmd = smpp::cmd;
namespace st = smpp::status;
using std::chrono::milliseconds;
// ESME_RX_P_APPN: the client will never take it.
constexpr std::uint32_t kPermanentAppError = 0x65;

bool IsDeliver(const smpp::Pdu& p) { return p.command_id == cmd::DeliverSm; }

const smpp::ShortMessage& Body(const smpp::Pdu& pdu) { return std::get<smpp::ShortMessage>(pdu.body); }

void Answer(RawClient& client, const smpp::Pdu& deliver, std::uint32_t status) {
  client.Send(smpp::Pdu{cmd::DeliverSmResp, status, deliver.sequence_number, smpp::SmResp{}});
}

std::string SubmitOk(RawClient& client, const smpp::ShortMessage& sm) {
  const auto resp = client.Submit(sm);
  if (!resp || resp->command_status != st::ROK) {
    ADD_FAILURE() << "submit not taken";
    return {};
  }
  return std::get<smpp::SmResp>(resp->body).message_id;
}

class DeliverRetry : public ::testing::Test {
 protected:
  TempFile accounts_{"alice pwA +4911111\nbob pwB +4922222\n"};
};

// Whether what came on client before the answer to an enquire_link sent now holds a deliver_sm.
bool DeliveredSoFar(RawClient& client) {
  if (!client.Request(smpp::MakeEnquireLink(0))) ADD_FAILURE() << "enquire_link not answered";
  return client.Next(IsDeliver, 0ms).has_value();
}

// alice sends to bob's number and asks for a final receipt; bob answers each try as the case
// says. Each try comes at its time and not before, and alice's final receipt waits for the last.
TEST_F(DeliverRetry, ARefusedMessageIsTriedAgainLaterAndLaterThenExpires) {
  struct Case {
    const char* name;
    const char* receiptDelay;            // the final receipt falls due during or after the tries
    std::vector<std::uint32_t> answers;  // bob's, one per try
    const char* stat;                    // of alice's final receipt
  };
  const Case cases[] = {
      {"expires, receipt due during the tries", "150", {st::RXTAPPN, st::RTHROTTLED, st::RMSGQFUL}, "EXPIRED"},
      {"expires, receipt due after the tries", "600", {st::RXTAPPN, st::RXTAPPN, st::RXTAPPN}, "EXPIRED"},
      {"taken on the second try", "50", {st::RMSGQFUL, st::ROK}, "DELIVRD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InProcessEngine engine({"--accounts", accounts_.Path(), "--receipt-delay", c.receiptDelay, "--retry-delay", "100",
                            "--max-attempts", "3"});
    auto alice = BoundClient(engine.Port(), "alice", "pwA");
    auto bob = BoundClient(engine.Port(), "bob", "pwB");
    bob->AutoAnswer(false);
    const std::string id = SubmitOk(*alice, TextMessage("+4922222", "try me", 0x01));
    for (std::size_t tries = 0; tries < c.answers.size(); ++tries) {
      if (tries > 0) {
        // 100 ms before the second try, then twice as long before each further one.
        const milliseconds delay(100 << (tries - 1));
        engine.Advance(delay - 1ms);
        EXPECT_FALSE(DeliveredSoFar(*bob)) << "try " << tries + 1 << " came too soon";
        EXPECT_FALSE(DeliveredSoFar(*alice)) << "the final receipt came before the tries were over";
        engine.Advance(1ms);
      }
      const auto deliver = bob->Next(IsDeliver, 5s);
      ASSERT_TRUE(deliver) << "try " << tries + 1 << " did not come";
      EXPECT_EQ(Body(*deliver).short_message, "try me");
      Answer(*bob, *deliver, c.answers[tries]);
      ASSERT_TRUE(bob->Request(smpp::MakeEnquireLink(0)));  // the answer has been taken in
    }

    engine.Advance(milliseconds(std::stoi(c.receiptDelay)));
    const auto receipt = alice->NextDeliver(5s);
    ASSERT_TRUE(receipt);
    const auto info = smpp::ReadReceipt(*receipt);
    const auto text = smpp::ParseReceiptText(smpp::MessageOctets(*receipt));
    ASSERT_TRUE(info && text);
    EXPECT_EQ(info->id, id);
    EXPECT_EQ(text->stat, c.stat);
    EXPECT_EQ(info->message_state, std::string(c.stat) == "EXPIRED" ? smpp::state::Expired : smpp::state::Delivered);

    // One final receipt only, and no further try however long one waits: the next of each is a
    // marker's.
    engine.Advance(1min);
    const std::string marker = SubmitOk(*alice, TextMessage("+4922222", "marker", 0x01));
    const auto next = bob->Next(IsDeliver, 5s);
    ASSERT_TRUE(next);
    EXPECT_EQ(Body(*next).short_message, "marker");
    Answer(*bob, *next, st::ROK);
    engine.Advance(1s);
    const auto markerReceipt = alice->NextDeliver(5s);
    ASSERT_TRUE(markerReceipt);
    EXPECT_EQ(smpp::ReadReceipt(*markerReceipt)->id, marker);
    if (std::string(c.stat) == "EXPIRED") {
      EXPECT_EQ(engine.CountLines("refused by the client: ESME_RX_T_APPN (0x64): receiver temporary application "
                                  "error; sent again in 100 ms (try 2 of 3)"),
                1u);
      EXPECT_EQ(engine.CountLines("expired after 3 tries"), 1u);
      EXPECT_TRUE(engine.Stop());
      EXPECT_EQ(engine.CountLines("expired 1"), 1u) << "in the summary";
    }
  }
}

// Receipts and echoes are tried again as well; a permanent refusal is not.
TEST_F(DeliverRetry, ReceiptsAndEchoesAreTriedAgainButNotAPermanentRefusal) {
  InProcessEngine engine({"--receipt-delay", "0", "--retry-delay", "100"});
  auto client = BoundClient(engine.Port());
  client->AutoAnswer(false);
  SubmitOk(*client, TextMessage("+19995550101", "echo me", 0x11));
  std::map<std::string, int> seen;  // what came, by its text: ENROUTE, DELIVRD, the echo
  // Each is refused for now the first time, and taken the second.
  for (int round = 1; round <= 2; ++round) {
    if (round == 2) engine.Advance(100ms);
    for (int i = 0; i < 3; ++i) {
      const auto deliver = client->Next(IsDeliver, 5s);
      ASSERT_TRUE(deliver) << "round " << round << ": " << i << " came";
      const smpp::ShortMessage& sm = Body(*deliver);
      const auto receipt = smpp::ParseReceiptText(smpp::MessageOctets(sm));
      const std::string what = (sm.esm_class & smpp::esm::TypeMask) && receipt ? receipt->stat : sm.short_message;
      EXPECT_EQ(++seen[what], round) << what;
      Answer(*client, *deliver, round == 1 ? st::RTHROTTLED : st::ROK);
    }
    ASSERT_TRUE(client->Request(smpp::MakeEnquireLink(0)));  // the answers have been taken in
  }
  EXPECT_EQ(seen.count("ENROUTE") + seen.count("DELIVRD") + seen.count("echo me"), 3u);
  engine.Advance(1min);
  EXPECT_FALSE(DeliveredSoFar(*client)) << "came again after it was taken";

  SubmitOk(*client, TextMessage("+19995550101", "refused for good"));
  const auto refused = client->Next(IsDeliver, 5s);
  ASSERT_TRUE(refused);
  Answer(*client, *refused, kPermanentAppError);
  ASSERT_TRUE(engine.WaitForLine("refused by the client: ESME_RX_P_APPN", 5s));
  EXPECT_EQ(engine.CountLines("(not resent)"), 1u);
  engine.Advance(1min);
  SubmitOk(*client, TextMessage("+19995550101", "after it"));
  const auto next = client->Next(IsDeliver, 5s);
  ASSERT_TRUE(next);
  EXPECT_EQ(Body(*next).short_message, "after it");
}

}  // namespace
}  // namespace tavro::test
