// deliver_sm that a client answers with a temporary error (ESME_RX_T_APPN, ESME_RTHROTTLED,
// ESME_RMSGQFUL) are sent again later and later, and expire after their last try with an
// EXPIRED receipt to the sender where one is still to come. The schedule is short here
// (--retry-delay 100: tries 100 and 200 ms apart).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "smpp/Receipt.h"
#include "smpp/Text.h"
#include "tests/engine/CleanExit.h"
#include "tests/engine/RawClient.h"
#include "tests/engine/TempFile.h"
#include "tests/support/EngineProcess.h"

namespace tavro::test {
namespace {

namespace cmd = smpp::cmd;
namespace st = smpp::status;
using Clock = std::chrono::steady_clock;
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

// alice sends to bob's number and asks for a final receipt; bob answers each try as the case
// says. What alice's final receipt says, and how far apart the tries came.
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
    EngineProcess engine({"--accounts", accounts_.Path(), "--receipt-delay", c.receiptDelay, "--retry-delay", "100",
                          "--max-attempts", "3"});
    auto alice = BoundClient(engine.Port(), "alice", "pwA");
    auto bob = BoundClient(engine.Port(), "bob", "pwB");
    bob->AutoAnswer(false);
    const std::string id = SubmitOk(*alice, TextMessage("+4922222", "try me", 0x01));
    std::vector<Clock::time_point> tries;
    for (const std::uint32_t answer : c.answers) {
      const auto deliver = bob->Next(IsDeliver, 5s);
      ASSERT_TRUE(deliver) << "try " << tries.size() + 1 << " did not come";
      tries.push_back(Clock::now());
      EXPECT_EQ(Body(*deliver).short_message, "try me");
      Answer(*bob, *deliver, answer);
    }
    // Each delay is twice the one before: at least 100 ms, then 200 ms.
    for (std::size_t i = 1; i < tries.size(); ++i)
      EXPECT_GE(tries[i] - tries[i - 1], milliseconds(100 << (i - 1))) << "before try " << i + 1;

    const auto receipt = alice->NextDeliver(5s);
    ASSERT_TRUE(receipt);
    const auto info = smpp::ReadReceipt(*receipt);
    const auto text = smpp::ParseReceiptText(smpp::MessageOctets(*receipt));
    ASSERT_TRUE(info && text);
    EXPECT_EQ(info->id, id);
    EXPECT_EQ(text->stat, c.stat);
    EXPECT_EQ(info->message_state, std::string(c.stat) == "EXPIRED" ? smpp::state::Expired : smpp::state::Delivered);

    // One final receipt only, and no further try: the next of each is a marker's.
    const std::string marker = SubmitOk(*alice, TextMessage("+4922222", "marker", 0x01));
    const auto next = bob->Next(IsDeliver, 5s);
    ASSERT_TRUE(next);
    EXPECT_EQ(Body(*next).short_message, "marker");
    Answer(*bob, *next, st::ROK);
    const auto markerReceipt = alice->NextDeliver(5s);
    ASSERT_TRUE(markerReceipt);
    EXPECT_EQ(smpp::ReadReceipt(*markerReceipt)->id, marker);
    if (std::string(c.stat) == "EXPIRED") {
      EXPECT_TRUE(
          engine.WaitForLine("refused by the client: ESME_RX_T_APPN (0x64): receiver temporary application "
                             "error; sent again in 100 ms (try 2 of 3)",
                             1s));
      EXPECT_TRUE(engine.WaitForLine("expired after 3 tries", 1s));
      ExpectCleanExit(engine);
      EXPECT_TRUE(engine.WaitForLine("expired 1", 1s)) << "in the summary";
    }
  }
}

// Receipts and echoes are tried again as well; a permanent refusal is not.
TEST_F(DeliverRetry, ReceiptsAndEchoesAreTriedAgainButNotAPermanentRefusal) {
  EngineProcess engine({"--receipt-delay", "0", "--retry-delay", "100"});
  auto client = BoundClient(engine.Port());
  client->AutoAnswer(false);
  SubmitOk(*client, TextMessage("+19995550101", "echo me", 0x11));
  std::map<std::string, int> seen;  // what came, by its text: ENROUTE, DELIVRD, the echo
  while (seen.size() < 3 || std::any_of(seen.begin(), seen.end(), [](const auto& s) { return s.second < 2; })) {
    const auto deliver = client->Next(IsDeliver, 5s);
    ASSERT_TRUE(deliver) << seen.size() << " kinds seen";
    const smpp::ShortMessage& sm = Body(*deliver);
    const auto receipt = smpp::ParseReceiptText(smpp::MessageOctets(sm));
    const std::string what = (sm.esm_class & smpp::esm::TypeMask) && receipt ? receipt->stat : sm.short_message;
    const int times = ++seen[what];
    ASSERT_LE(times, 2) << what << " came again after it was taken";
    Answer(*client, *deliver, times == 1 ? st::RTHROTTLED : st::ROK);
  }
  EXPECT_EQ(seen.count("ENROUTE") + seen.count("DELIVRD") + seen.count("echo me"), 3u);

  SubmitOk(*client, TextMessage("+19995550101", "refused for good"));
  const auto refused = client->Next(IsDeliver, 5s);
  ASSERT_TRUE(refused);
  Answer(*client, *refused, kPermanentAppError);
  ASSERT_TRUE(engine.WaitForLine("refused by the client: ESME_RX_P_APPN", 5s));
  EXPECT_TRUE(engine.WaitForLine("(not resent)", 1s));
  SubmitOk(*client, TextMessage("+19995550101", "after it"));
  const auto next = client->Next(IsDeliver, 5s);
  ASSERT_TRUE(next);
  EXPECT_EQ(Body(*next).short_message, "after it");
}

}  // namespace
}  // namespace tavro::test
