// Faults on demand: refusals of submits, silence, dropped links, and the hostile modes.
#include <gtest/gtest.h>

#include "tavro/DefaultPassword.h"
#include "tests/engine/CleanExit.h"
#include "tests/engine/RawClient.h"
#include "tests/support/EngineProcess.h"

namespace tavro::test {
namespace {

namespace cmd = smpp::cmd;
namespace st = smpp::status;

// Sends the submits back to back (pipelined), then collects the statuses in order.
std::vector<std::uint32_t> PipelinedStatuses(RawClient& client, int count) {
  // Answers are looked up by sequence number, so the result follows the order of sending even if
  // they arrive in another order. A missing answer is recorded as a failure and ends the loop, so
  // the caller gets a shorter vector and does not wait again for each remaining one.
  std::vector<std::uint32_t> seqs;
  std::string bytes;
  for (int i = 0; i < count; ++i) {
    seqs.push_back(client.NextSeq());
    // Encode appends to bytes, which lets the whole burst leave in one write before any answer is
    // read.
    smpp::Encode(smpp::Pdu{cmd::SubmitSm, 0, seqs.back(), TextMessage("+4916000001", "n" + std::to_string(i))}, bytes);
  }
  client.SendBytes(bytes);
  std::vector<std::uint32_t> statuses;
  for (const auto seq : seqs) {
    const auto resp = client.ResponseTo(seq);
    if (!resp) {
      ADD_FAILURE() << "no answer to seq " << seq;
      break;
    }
    statuses.push_back(resp->command_status);
  }
  return statuses;
}

// The length of expected also sets how many submits are sent. At least one of them must be a
// refusal, since the test waits for a fault line in the log.
struct SubmitFaultCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::uint32_t> expected;
};

void PrintTo(const SubmitFaultCase& c, std::ostream* os) { *os << c.name; }

class SubmitFault : public ::testing::TestWithParam<SubmitFaultCase> {};

TEST_P(SubmitFault, RefusesTheChosenSubmits) {
  const auto& c = GetParam();
  EngineProcess engine(c.args);
  auto client = BoundClient(engine.Port());
  EXPECT_EQ(PipelinedStatuses(*client, static_cast<int>(c.expected.size())), c.expected);
  EXPECT_TRUE(engine.WaitForLine("fault: submit seq", 5s));
}

constexpr auto OK = st::ROK;
// The counts run over all submits, also those refused for another reason. In both_every, submits
// 2, 4 and 6 are queue full and submit 3 fails; submit 2 still counts towards that third. Submit 6
// is due for both.
INSTANTIATE_TEST_SUITE_P(
    Engine, SubmitFault,
    ::testing::Values(
        SubmitFaultCase{"throttle", {"--throttle", "3"}, {OK, OK, OK, st::RTHROTTLED, st::RTHROTTLED}},
        SubmitFaultCase{"queue_full_every", {"--queue-full-every", "3"}, {OK, OK, st::RMSGQFUL, OK, OK, st::RMSGQFUL}},
        SubmitFaultCase{"fail_every", {"--fail-every", "2"}, {OK, st::RSUBMITFAIL, OK, st::RSUBMITFAIL}},
        // Both on the same submit: queue full is the one reported.
        SubmitFaultCase{"both_every",
                        {"--queue-full-every", "2", "--fail-every", "3"},
                        {OK, st::RMSGQFUL, st::RSUBMITFAIL, st::RMSGQFUL, OK, st::RMSGQFUL}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(EngineFaults, ThrottlingIsPerSession) {
  EngineProcess engine({"--throttle", "2"});
  auto a = BoundClient(engine.Port());
  auto b = BoundClient(engine.Port());
  // The first session uses up its limit of 2 before the second one sends. With a shared count,
  // both submits of b would be throttled.
  EXPECT_EQ(PipelinedStatuses(*a, 3), (std::vector<std::uint32_t>{OK, OK, st::RTHROTTLED}));
  EXPECT_EQ(PipelinedStatuses(*b, 2), (std::vector<std::uint32_t>{OK, OK}));
}

// --drop-after marks where the engine got to: the close comes after it has read (and not
// answered) the PDUs before it, and after anything it wrote for them.
TEST(EngineFaults, StopAnsweringReadsButAnswersNothingMore) {
  EngineProcess engine({"--stop-answering-after", "2", "--drop-after", "4"});
  auto client = BoundClient(engine.Port());                // PDU 1
  ASSERT_TRUE(client->Request(smpp::MakeEnquireLink(0)));  // PDU 2, still answered
  const std::uint32_t enquire = client->NextSeq();
  client->Send(smpp::Pdu{cmd::EnquireLink, 0, enquire, smpp::Empty{}});  // PDU 3
  const std::uint32_t submit = client->NextSeq();
  client->Send(smpp::Pdu{cmd::SubmitSm, 0, submit, TextMessage("+19995550101", "echo?")});  // PDU 4
  EXPECT_TRUE(client->WaitClosed());
  EXPECT_FALSE(client->Next(0ms)) << "answered after it stopped answering";
  EXPECT_TRUE(engine.WaitForLine("fault: answering nothing more after 2 PDUs", 5s));
  EXPECT_TRUE(engine.WaitForLine("fault: dropping the link after 4 PDUs", 5s)) << "open while it read them";
  ExpectCleanExit(engine);
}

TEST(EngineFaults, StopAnsweringFromTheStartLeavesTheBindUnanswered) {
  EngineProcess engine({"--stop-answering-after", "0", "--drop-after", "1"});
  RawClient client(engine.Port());
  // The right password: a bind that would be answered at once.
  EXPECT_FALSE(client.Bind(cmd::BindTransceiver, "admin", kDefaultPassword)) << "the bind was answered";
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_TRUE(engine.WaitForLine("fault: dropping the link after 1 PDUs", 5s));
}

TEST(EngineFaults, DropAfterAnswersTheLastPduThenCloses) {
  EngineProcess engine({"--drop-after", "2"});
  auto client = BoundClient(engine.Port());
  // The bind is PDU 1 and this is PDU 2. Its answer must reach the client before the close, so the
  // engine may not drop the link with the response still unsent.
  const auto resp = client->Request(smpp::MakeEnquireLink(0));
  EXPECT_TRUE(resp);
  EXPECT_TRUE(client->WaitClosed());
  EXPECT_TRUE(engine.WaitForLine("closed (fault --drop-after 2)", 5s));
}

TEST(EngineFaults, EachSessionDropsOnItsOwnCount) {
  EngineProcess engine({"--drop-after", "1"});
  for (int i = 0; i < 2; ++i) {
    // With one count for the whole engine, the second round would get no answer to its bind.
    auto client = BoundClient(engine.Port());  // answered, then dropped
    EXPECT_TRUE(client->WaitClosed());
  }
}

// ---- hostile modes

TEST(EngineHostile, BadLengthAnswersWithAnImpossibleCommandLength) {
  EngineProcess engine({"--hostile", "bad-length"});
  auto client = BoundClient(engine.Port());
  // The bind before it was answered normally; the fault shows on the submit. No usable answer
  // arrives, and the client marks the stream as broken because it cannot find where the next PDU
  // starts.
  EXPECT_FALSE(client->Submit(TextMessage("+4916000001", "x"), 2s));
  EXPECT_TRUE(client->Broken());
  EXPECT_TRUE(engine.WaitForLine("command_length 2000000000", 5s));
}

TEST(EngineHostile, ShortLengthAnswersWithCommandLengthEight) {
  EngineProcess engine({"--hostile", "short-length"});
  auto client = BoundClient(engine.Port());
  EXPECT_FALSE(client->Submit(TextMessage("+4916000001", "x"), 2s));
  EXPECT_TRUE(client->Broken());
  // The space after the 8 keeps the text from matching a longer number such as 80. A length of 8
  // is below the 16 bytes of a PDU header.
  EXPECT_TRUE(engine.WaitForLine("command_length 8 ", 5s));
}

TEST(EngineHostile, WrongSeqAnswersUnderASequenceNumberNeverSent) {
  EngineProcess engine({"--hostile", "wrong-seq"});
  auto client = BoundClient(engine.Port());
  const std::uint32_t seq = client->NextSeq();
  // The submit is sent by hand and the answer picked by its command, because waiting for the
  // matching sequence number would never find it.
  client->Send(smpp::Pdu{cmd::SubmitSm, 0, seq, TextMessage("+4916000001", "x")});
  const auto resp = client->Next([](const smpp::Pdu& p) { return p.command_id == cmd::SubmitSmResp; });
  ASSERT_TRUE(resp);
  EXPECT_NE(resp->sequence_number, seq);
  EXPECT_GT(resp->sequence_number, seq);
  // This round trip works as a barrier: the link keeps order, so an answer to the submit written
  // earlier would have been read by now. That is why the next check need not wait.
  ASSERT_TRUE(client->Request(smpp::MakeEnquireLink(0)));
  EXPECT_FALSE(client->ResponseTo(seq, 0ms));
}

TEST(EngineHostile, UnsolicitedResponsesFollowTheBindThenAllIsNormal) {
  EngineProcess engine({"--hostile", "unsolicited"});
  auto client = BoundClient(engine.Port());
  const auto submitResp = client->Next([](const smpp::Pdu& p) { return p.command_id == cmd::SubmitSmResp; });
  const auto bindResp = client->Next([](const smpp::Pdu& p) { return p.command_id == cmd::BindTransceiverResp; });
  ASSERT_TRUE(submitResp);
  ASSERT_TRUE(bindResp);
  // The bind was the first request and used number 1, so a higher number tells these responses
  // from the real bind answer.
  EXPECT_GT(submitResp->sequence_number, 1u);
  EXPECT_GT(bindResp->sequence_number, 1u);
  const auto resp = client->Submit(TextMessage("+4916000001", "x"));
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->command_status, st::ROK);
}

TEST(EngineHostile, TruncatedWritesHalfAPduThenCloses) {
  EngineProcess engine({"--hostile", "truncated"});
  auto client = BoundClient(engine.Port());
  EXPECT_FALSE(client->Submit(TextMessage("+4916000001", "x")));
  EXPECT_TRUE(client->Closed());
  EXPECT_GT(client->Buffered(), 0u);
  // A complete submit_sm_resp with a message id takes at least 18 bytes: the 16-byte header, one
  // character and the terminating zero. Fewer than that is an unfinished PDU.
  EXPECT_LT(client->Buffered(), smpp::kHeaderSize + 2);
}

TEST(EngineHostile, GarbageFollowsTheBind) {
  EngineProcess engine({"--hostile", "garbage"});
  auto client = BoundClient(engine.Port());
  // Only the reading matters here, as it brings in the random bytes; the result is dropped.
  client->Next(1s);
  EXPECT_TRUE(client->Broken());
  EXPECT_TRUE(engine.WaitForLine("fault: writing random bytes", 5s));
  ExpectCleanExit(engine);
}

}  // namespace
}  // namespace tavro::test
