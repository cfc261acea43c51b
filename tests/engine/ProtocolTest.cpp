// The link itself: enquire_link, unbind, unknown commands, malformed and oversize PDUs, and the
// window of deliver_sm awaiting responses.
#include <gtest/gtest.h>

#include "tests/engine/CleanExit.h"
#include "tests/engine/InProcessEngine.h"
#include "tests/engine/RawClient.h"
#include "tests/support/EngineProcess.h"

namespace tavro::test {
namespace {

namespace cmd = smpp::cmd;
namespace st = smpp::status;

// Writes the 16-byte PDU header as four big-endian 32-bit words, with command_status fixed at 0.
// The length is taken as given and not checked, so a test can announce one that does not fit the
// bytes behind it. The shift runs 24, 16, 8, 0: id 0x99 becomes the bytes 00 00 00 99.
std::string Header(std::uint32_t length, std::uint32_t id, std::uint32_t seq) {
  std::string out;
  for (const std::uint32_t v : {length, id, 0u, seq})
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
  return out;
}

TEST(EngineLink, EnquireLinkIsAnsweredBoundOrNot) {
  EngineProcess engine;
  RawClient client(engine.Port());
  // Both rounds run on an unbound link: the first before any bind, the second after a bind refused
  // with RINVPASWD. The second answer thus also shows that a refused bind leaves the link open.
  for (int round = 0; round < 2; ++round) {
    const auto resp = client.Request(smpp::MakeEnquireLink(0));
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->command_id, cmd::EnquireLinkResp);
    EXPECT_EQ(resp->command_status, st::ROK);
    if (round == 0) {
      ASSERT_EQ(client.Bind(cmd::BindTransceiver, "admin", "wrong"), st::RINVPASWD);
    }
  }
}

TEST(EngineLink, UnbindIsAnsweredThenTheLinkCloses) {
  EngineProcess engine;
  auto client = BoundClient(engine.Port());
  const auto resp = client->Request(smpp::MakeUnbind(0));
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->command_id, cmd::UnbindResp);
  EXPECT_EQ(resp->command_status, st::ROK);
  // The client does not close its own side, so this turns true only when the connection ends from
  // the engine's end.
  EXPECT_TRUE(client->WaitClosed());
  EXPECT_TRUE(engine.WaitForLine("closed (unbind)", 5s));
}

TEST(EngineLink, UnknownCommandGetsGenericNackAndTheLinkGoesOn) {
  EngineProcess engine;
  auto client = BoundClient(engine.Port());
  // Sequence number 77 can serve both rounds because ResponseTo removes the nack it returns; the
  // first round's nack cannot satisfy the second.
  for (const std::uint32_t id : {0x00000099u, smpp::cmd::DataSm /* not offered */}) {
    client->SendBytes(id == smpp::cmd::DataSm ? smpp::Encode(smpp::Pdu{id, 0, 77, smpp::ShortMessage{}})
                                              : Header(16, id, 77));
    const auto nack = client->ResponseTo(77);
    ASSERT_TRUE(nack) << std::hex << id;
    EXPECT_EQ(nack->command_id, cmd::GenericNack);
    EXPECT_EQ(nack->command_status, st::RINVCMDID);
  }
  EXPECT_TRUE(client->Request(smpp::MakeEnquireLink(0)));
}

TEST(EngineLink, MalformedBodyGetsGenericNackWithTheDecodersStatus) {
  EngineProcess engine;
  auto client = BoundClient(engine.Port());
  // A submit_sm whose service_type runs to the end of the PDU without its NUL.
  const std::string bytes = Header(16 + 3, cmd::SubmitSm, 55) + "abc";
  smpp::Pdu ignored;
  smpp::DecodeError expected;
  // The local codec decodes the same bytes to find the status to expect, so the test holds no copy
  // of the decoder's choice. A status of ROK here would make the comparison below meaningless.
  ASSERT_EQ(smpp::DecodeOne(bytes, ignored, expected), smpp::DecodeStatus::BadBody);
  ASSERT_NE(expected.command_status, st::ROK);

  client->SendBytes(bytes);
  const auto nack = client->ResponseTo(55);
  ASSERT_TRUE(nack);
  EXPECT_EQ(nack->command_id, cmd::GenericNack);
  EXPECT_EQ(nack->command_status, expected.command_status);
  // The stream is still in step: the next PDU is read as it should be.
  const auto resp = client->Submit(TextMessage("+4916000001", "fine"));
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->command_status, st::ROK);
}

struct BadLengthCase {
  const char* name;
  std::uint32_t length;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of its raw bytes.
void PrintTo(const BadLengthCase& c, std::ostream* os) { *os << c.name; }

class BadCommandLength : public ::testing::TestWithParam<BadLengthCase> {};

TEST_P(BadCommandLength, GetsGenericNackAndTheLinkIsClosed) {
  EngineProcess engine;
  auto client = BoundClient(engine.Port());
  client->SendBytes(Header(GetParam().length, cmd::SubmitSm, 9) + std::string(32, '\0'));
  // Without a filter this takes the first PDU read after the bind response, so the engine may send
  // nothing ahead of the nack.
  const auto nack = client->Next();
  ASSERT_TRUE(nack);
  EXPECT_EQ(nack->command_id, cmd::GenericNack);
  EXPECT_EQ(nack->command_status, st::RINVCMDLEN);
  EXPECT_TRUE(client->WaitClosed());
}

// The cases sit on both sides of the accepted range: 15 is one short of the 16-byte header, and
// the third is one above the default maximum. 0xFFFFFFF0 is near the top of 32 bits, where adding
// 16 would wrap to 0. The names become part of the test names, so they may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Engine, BadCommandLength,
                         ::testing::Values(BadLengthCase{"zero", 0}, BadLengthCase{"below_header", 15},
                                           BadLengthCase{"above_maximum", smpp::kDefaultMaxPduSize + 1},
                                           BadLengthCase{"huge", 0xFFFFFFF0u}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(EngineLink, DeliverSmBeyondTheWindowWaitsForResponses) {
  EngineProcess engine({"--window", "2"});
  auto client = BoundClient(engine.Port());
  // With automatic answers on, each deliver_sm would free its slot as soon as it was read and the
  // window would never stay full.
  client->AutoAnswer(false);
  for (int i = 0; i < 5; ++i) {
    const auto resp = client->Submit(TextMessage("+19995550101", "m" + std::to_string(i)));
    ASSERT_TRUE(resp);
    ASSERT_EQ(resp->command_status, st::ROK);
  }
  // The engine answers in order: whatever it was going to send is ahead of this response.
  ASSERT_TRUE(client->Request(smpp::MakeEnquireLink(0)));
  std::vector<smpp::Pdu> delivers;
  // A timeout of 0 ms looks only at PDUs already read. That is enough because the enquire_link
  // response above was read after them.
  while (auto d = client->Next([](const smpp::Pdu& p) { return p.command_id == cmd::DeliverSm; }, 0ms))
    delivers.push_back(*d);
  ASSERT_EQ(delivers.size(), 2u);

  // Each response lets exactly one more through, in order.
  client->Send(smpp::Pdu{cmd::DeliverSmResp, st::ROK, delivers[0].sequence_number, smpp::SmResp{}});
  const auto third = client->NextDeliver();
  ASSERT_TRUE(third);
  // m0 and m1 filled the window of 2, so answering m0 lets m2 through while m3 and m4 go on
  // waiting.
  EXPECT_EQ(third->short_message, "m2");
  ASSERT_TRUE(client->Request(smpp::MakeEnquireLink(0)));
  EXPECT_FALSE(client->NextDeliver(0ms));
  ExpectCleanExit(engine);  // with deliveries outstanding and waiting
}

TEST(EngineLink, SubmitsWaitWhileTheClientsDeliveriesBackUp) {
  // With one deliver_sm in flight and 1024 waiting behind it, further submits are answered
  // only once the client takes its deliveries again: late, in order, none refused or lost.
  EngineProcess engine({"--window", "1"});
  auto client = BoundClient(engine.Port());
  client->AutoAnswer(false);
  constexpr int kCount = 1030;
  // One deliver_sm is in flight and 1024 wait, so submits 0 to 1024 are answered at once and the
  // last five, 1025 to 1029, are held.
  constexpr int kAnsweredAtOnce = 1 + 1024;
  std::vector<std::uint32_t> seqs;
  // All submits go out in one buffer under sequence numbers noted beforehand. Sending them through
  // Submit would wait for each response in turn and stall at the first held one.
  std::string bytes;
  for (int i = 0; i < kCount; ++i) {
    seqs.push_back(client->NextSeq());
    smpp::Encode(smpp::Pdu{cmd::SubmitSm, 0, seqs.back(), TextMessage("+19995550101", std::to_string(i))}, bytes);
  }
  client->SendBytes(bytes);
  for (int i = 0; i < kAnsweredAtOnce; ++i) {
    const auto resp = client->ResponseTo(seqs[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(resp) << "submit " << i;
    ASSERT_EQ(resp->command_status, st::ROK);
  }
  // This request follows all 1030 submits on the stream, so its response shows that held submits
  // do not keep the engine from answering the link's later PDUs.
  ASSERT_TRUE(client->Request(smpp::MakeEnquireLink(0)));
  EXPECT_FALSE(client->ResponseTo(seqs[kAnsweredAtOnce], 0ms)) << "answered while its deliveries back up";
  if (HasFatalFailure()) return;

  // This affects only PDUs read from now on. With a window of 1, a single deliver_sm left
  // unanswered would hold up all the others.
  client->AutoAnswer(true);
  // Answer the deliver_sm already read; the rest are answered as they arrive.
  while (auto d = client->Next([](const smpp::Pdu& p) { return p.command_id == cmd::DeliverSm; }, 0ms))
    client->Send(smpp::Pdu{cmd::DeliverSmResp, st::ROK, d->sequence_number, smpp::SmResp{}});
  for (int i = kAnsweredAtOnce; i < kCount; ++i) {
    const auto resp = client->ResponseTo(seqs[static_cast<std::size_t>(i)], 10s);
    ASSERT_TRUE(resp) << "held submit " << i << " never answered";
    EXPECT_EQ(resp->command_status, st::ROK);
  }
  // Echoes that arrived while the loop above waited for responses were kept in order by the
  // client, so they are still found here.
  for (int i = 1; i < kCount; ++i) {  // the first echo was read above
    const auto echo = client->NextDeliver(10s);
    ASSERT_TRUE(echo) << "echo " << i << " missing";
    EXPECT_EQ(echo->short_message, std::to_string(i));
  }
}

TEST(EngineLink, AnUnansweredDeliverSmIsReportedAfterTenSecondsAndFreesItsSlot) {
  InProcessEngine engine({"--window", "1"});
  auto client = BoundClient(engine.Port());
  client->AutoAnswer(false);
  for (const char* text : {"first", "second"}) {
    const auto resp = client->Submit(TextMessage("+19995550101", text));
    ASSERT_TRUE(resp);
  }
  const auto first = client->NextDeliver();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->short_message, "first");
  // A second at a time, as the engine looks: for nine seconds the first is waited for, and the
  // second waits behind it (an enquire_link answered behind it would have come after it).
  for (int second = 1; second <= 9; ++second) engine.Advance(1s);
  ASSERT_TRUE(client->Request(smpp::MakeEnquireLink(0)));
  EXPECT_FALSE(client->NextDeliver(0ms)) << "sent before the first was given up on";
  EXPECT_EQ(engine.CountLines("without deliver_sm_resp"), 0u);

  engine.Advance(1s);
  EXPECT_TRUE(engine.WaitForLine("1 deliver_sm without deliver_sm_resp for 10 s (lowest seq 1); not resent", 5s));
  const auto second = client->NextDeliver(5s);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->short_message, "second");
  // Nothing was sent twice.
  ASSERT_TRUE(client->Request(smpp::MakeEnquireLink(0)));
  EXPECT_FALSE(client->NextDeliver(0ms));
  EXPECT_TRUE(engine.Stop());
}

}  // namespace
}  // namespace tavro::test
