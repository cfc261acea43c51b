// The notifications that wait in a session's backlog reach the component in their order and as
// they were made: a waiting delivery report keeps only its fields and is written when offered,
// byte for byte the envelope it would have been at once, also across a compaction of the
// backlog's buffer and a change of owner or operator.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/IncomingEnvelope.h"
#include "driver/NotificationBacklog.h"
#include "smpp/Pdu.h"

namespace tavro::driver {
namespace {

struct Offered {
  std::string command;
  std::string payload;
  bool operator==(const Offered&) const = default;
};

// A component that takes what it is offered, or refuses while busy.
struct Component {
  bool busy = false;
  bool gone = false;
  std::vector<Offered> taken;
  NotifyResult Offer(const char* command, const char* payload) {
    if (gone) return NotifyResult::Gone;
    if (busy) return NotifyResult::Busy;
    taken.push_back({command, payload});
    return NotifyResult::Taken;
  }
};

struct Report {
  IncomingFields fields;
  std::string callbackId;
  char code;
  std::string id;
};

Offered Envelope(const Report& r) {
  std::string text;
  WriteDeliveryReportEnvelope(text, r.fields, r.callbackId, r.code, r.id);
  return {"envelope", text};
}

class NotificationBacklogTest : public ::testing::Test {
 protected:
  asio::io_context io_;
  Component component_;
  NotificationBacklog backlog_{
      io_, [this](const char* command, const char* payload) { return component_.Offer(command, payload); }, [] {}};
};

TEST_F(NotificationBacklogTest, ReportsRefusedAndOfferedAgainAreTheEnvelopesOfTheirFields) {
  const Report reports[] = {
      {{"admin", "+15550001", "+15550002", "TAVRO"}, "5208734", '1', "1000001"},
      {{"o'neil & co", "<+1>", "\"2\"", "A&B<C>'D\""}, "a&b", '0', "1000002"},
      {{"admin", "", "", ""}, "", '2', "1000003"},
  };
  component_.busy = true;
  EXPECT_TRUE(backlog_.Notify("sendSuccess", "1000000;ab12"));
  std::vector<Offered> expected{{"sendSuccess", "1000000;ab12"}};
  for (const Report& r : reports) {
    EXPECT_TRUE(backlog_.NotifyReport(r.fields, r.callbackId, r.code, r.id));
    expected.push_back(Envelope(r));
    EXPECT_TRUE(backlog_.Notify("unknownError", "between " + r.id));
    expected.push_back({"unknownError", "between " + r.id});
  }
  EXPECT_TRUE(component_.taken.empty());
  component_.busy = false;
  io_.run_for(std::chrono::seconds(2));
  EXPECT_EQ(component_.taken, expected);
  EXPECT_TRUE(backlog_.Empty());
}

TEST_F(NotificationBacklogTest, ReportsBehindAPlaceNotReadyKeepTheirTextThroughCompaction) {
  // Enough to pass the buffer's compaction threshold while the second place still holds
  // everything behind it.
  constexpr int kEach = 3000;
  std::vector<Offered> expected;
  auto add = [&](int i) {
    const std::string n = std::to_string(i);
    // The fields are views: their texts must outlive the calls.
    const std::string originator = "+1555" + n;
    const std::string recipient = "+1666" + n;
    const Report r{{i % 2 == 0 ? "admin" : "other&user", originator, recipient, i % 3 == 0 ? "OP<1>" : "OP2"},
                   "cb" + n,
                   static_cast<char>('0' + i % 3),
                   n};
    EXPECT_TRUE(backlog_.NotifyReport(r.fields, r.callbackId, r.code, r.id));
    expected.push_back(Envelope(r));
  };
  const NotificationBacklog::Ticket first = backlog_.Reserve();
  expected.push_back({"sendSuccess", "first"});
  for (int i = 0; i < kEach; ++i) add(i);
  const NotificationBacklog::Ticket second = backlog_.Reserve();
  const std::size_t secondAt = expected.size();
  expected.push_back({"sendSuccess", "second"});
  for (int i = kEach; i < 2 * kEach; ++i) add(i);
  EXPECT_TRUE(component_.taken.empty());

  backlog_.Fill(first, "sendSuccess", "first");
  ASSERT_EQ(component_.taken.size(), secondAt);
  backlog_.Fill(second, "sendSuccess", "second");
  EXPECT_EQ(component_.taken, expected);
  EXPECT_TRUE(backlog_.Empty());
}

// Answers to the SMSC held behind a place not ready yet are kept in a compact form: each must
// still be written with its own link, connection, command, status and sequence, in order, and
// with ESME_RX_T_APPN when the component is found gone instead.
struct Recorder : HeldAnswer::Writer {
  std::vector<HeldAnswer> written;
  void Write(const HeldAnswer& answer) override { written.push_back(answer); }
};

bool SameAnswer(const HeldAnswer& a, const HeldAnswer& b) {
  return a.link == b.link && a.connection == b.connection && a.sequence == b.sequence && a.commandId == b.commandId &&
         a.status == b.status;
}

TEST_F(NotificationBacklogTest, HeldAnswersAreWrittenEachWithItsOwnFields) {
  auto recorder = std::make_shared<Recorder>();
  auto other = std::make_shared<Recorder>();
  Link* const link1 = reinterpret_cast<Link*>(0x1000);
  Link* const link2 = reinterpret_cast<Link*>(0x2000);
  const std::vector<std::pair<std::shared_ptr<Recorder>, HeldAnswer>> answers = {
      {recorder, {{}, link1, 1, 11, smpp::cmd::DeliverSm, smpp::status::ROK}},
      {recorder, {{}, link2, 1, 12, smpp::cmd::DeliverSm, smpp::status::ROK}},
      {recorder, {{}, link1, 2, 13, smpp::cmd::DeliverSm, smpp::status::ROK}},
      {recorder, {{}, link1, 1, 14, smpp::cmd::DataSm, smpp::status::ROK}},
      {recorder, {{}, link1, 1, 15, smpp::cmd::DeliverSm, smpp::status::RXTAPPN}},
      {other, {{}, link1, 1, 16, smpp::cmd::DeliverSm, smpp::status::ROK}},
      {recorder, {{}, link1, 1, 17, smpp::cmd::DeliverSm, smpp::status::ROK}},
  };
  for (const bool gone : {false, true}) {
    SCOPED_TRACE(gone ? "component gone" : "component takes it");
    recorder->written.clear();
    other->written.clear();
    std::vector<HeldAnswer> expected, expectedOther;
    const NotificationBacklog::Ticket place = backlog_.Reserve();
    for (auto [writer, answer] : answers) {
      answer.writer = writer;
      backlog_.AnswerAfterWaiting(answer);
      if (gone) answer.status = smpp::status::RXTAPPN;
      (writer == recorder ? expected : expectedOther).push_back(answer);
    }
    EXPECT_TRUE(recorder->written.empty());
    component_.gone = gone;
    backlog_.Fill(place, "sendSuccess", "1;ab");
    ASSERT_EQ(recorder->written.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_TRUE(SameAnswer(recorder->written[i], expected[i])) << "answer " << i;
    }
    ASSERT_EQ(other->written.size(), 1u);
    EXPECT_TRUE(SameAnswer(other->written[0], expectedOther[0]));
  }
}

}  // namespace
}  // namespace tavro::driver
