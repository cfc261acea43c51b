// Where messages go: the echo number back to the sender, an account's phone number to that
// account (held until it binds), and the limit on what is held.
#include <gtest/gtest.h>

#include "smpp/Text.h"
#include "tests/engine/CleanExit.h"
#include "tests/engine/RawClient.h"
#include "tests/engine/TempFile.h"
#include "tests/support/EngineProcess.h"

namespace tavro::test {
namespace {

namespace cmd = smpp::cmd;
namespace st = smpp::status;

// The number the engine echoes when no --echo option is given. Tests that use it must leave that
// option out.
constexpr const char* kEcho = "+19995550101";

// Rebuilds the number from its type, numbering plan and digits, so tests compare the "+49..." form
// whichever way it travelled on the wire.
std::string Number(const smpp::ShortMessage& sm, bool source) {
  return source ? smpp::FromWireAddress(sm.source_addr_ton, sm.source_addr_npi, sm.source_addr)
                : smpp::FromWireAddress(sm.dest_addr_ton, sm.dest_addr_npi, sm.destination_addr);
}

// ASSERT_TRUE leaves only this helper, not the calling test. It guards the dereference below it,
// and the test itself runs on after a failed submit.
void ExpectOk(const std::optional<smpp::Pdu>& resp) {
  ASSERT_TRUE(resp) << "submit not answered";
  EXPECT_EQ(resp->command_status, st::ROK) << smpp::StatusText(resp->command_status);
}

struct EchoCase {
  const char* name;
  // UTF-16, so a character outside the basic plane takes two units.
  std::u16string text;
  bool ucs2;
};

void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }

class Echo : public ::testing::TestWithParam<EchoCase> {};

class AccountRouting : public ::testing::Test {
 protected:
  // Each line holds a name, a password and an optional phone number; carol has none. As a fixture
  // member the file outlives the EngineProcess, which is local to the test body.
  TempFile accounts_{"alice pwA +4911111\nbob pwB +4922222\ncarol pwC\n"};
};

TEST_P(Echo, ComesBackToTheSenderFromTheEchoNumberAsSent) {
  const auto& c = GetParam();
  EngineProcess engine;
  auto client = BoundClient(engine.Port());
  const auto encoded = smpp::EncodeText(c.text, c.ucs2);
  // Short texts come back as a single part without a header, long ones as several parts that each
  // start with one. The code below tells the two apart by parts.size().
  const auto parts = smpp::SplitIntoParts(encoded, 7);
  ASSERT_FALSE(parts.empty());
  for (const auto& part : parts) {
    auto sm = TextMessage(kEcho, part);
    // The coding must be the one EncodeText chose, or the octets would be read in the wrong
    // alphabet.
    sm.data_coding = encoded.data_coding;
    // Set only for split messages: on a single part the flag would make the first octets of the
    // text pass for a header.
    if (parts.size() > 1) sm.esm_class = smpp::esm::UdhIndicator;
    ExpectOk(client->Submit(sm));
  }
  smpp::Reassembler joiner;
  std::optional<std::string> whole;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto echo = client->NextDeliver();
    ASSERT_TRUE(echo) << "part " << i + 1 << " of " << parts.size() << " not echoed";
    EXPECT_EQ(Number(*echo, true), kEcho);
    EXPECT_EQ(Number(*echo, false), "+4915550001");
    EXPECT_EQ(echo->data_coding, encoded.data_coding);
    EXPECT_EQ(echo->esm_class & smpp::esm::TypeMask, 0) << "an echo is a message, not a receipt";
    // Compares with the part at the same index, so the echoes must also come back in the order
    // they were submitted.
    EXPECT_EQ(echo->short_message, parts[i]) << "part " << i + 1;
    if (parts.size() == 1) {
      whole = echo->short_message;
    } else {
      EXPECT_EQ(echo->esm_class & smpp::esm::UdhIndicator, smpp::esm::UdhIndicator);
      std::string payload;
      const auto info = smpp::ReadPart(*echo, payload);
      ASSERT_TRUE(info);
      // Overwritten on every pass, so what counts is the result after the last part. If the joiner
      // is still waiting for a part by then, whole is empty and the assertion after the loop
      // fails.
      whole = joiner.Add(Number(*echo, true), Number(*echo, false), *info, payload);
    }
  }
  ASSERT_TRUE(whole);
  // Decoding completes the round trip: the text must survive, not just the octets of each part.
  EXPECT_EQ(smpp::DecodeText(encoded.data_coding, *whole), c.text);
  ExpectCleanExit(engine);
}

// The braces need the GSM extension table. The o with circumflex is not in the GSM alphabet, which
// keeps the latin1 text out of it. The emoji is a surrogate pair. The 150 Cyrillic letters take
// 300 octets, more than the 140 of one SMS, so that case is split as well.
INSTANTIATE_TEST_SUITE_P(Engine, Echo,
                         ::testing::Values(EchoCase{"gsm", u"Hello @ world {}", false},
                                           EchoCase{"latin1", u"Gr\u00fc\u00dfe \u00e0 bient\u00f4t \u00bf", false},
                                           EchoCase{"ucs2", u"a\u03a9 \u4f60\u597d \U0001F600", true},
                                           EchoCase{"long_gsm", std::u16string(400, u'g'), false},
                                           EchoCase{"long_ucs2", std::u16string(150, u'\u0416'), true}),
                         [](const auto& p) { return std::string(p.param.name); });

// Every data_coding with a meaning, as gateways send them: SMPP 3.4's own, and the GSM 03.38
// groups (general data coding with a message class: 0x18 is a UCS2 flash SMS; message waiting, in
// the default alphabet or UCS2; message class). Taken, and the coding travels with the message:
// echoed and routed as it came, its receipt text read in its alphabet.
TEST_F(AccountRouting, EveryCodingWithAMeaningIsTakenAndKept) {
  EngineProcess engine({"--accounts", accounts_.Path(), "--receipt-delay", "0"});
  auto alice = BoundClient(engine.Port(), "alice", "pwA");
  auto bob = BoundClient(engine.Port(), "bob", "pwB");
  for (const int dc : {0x00, 0x01, 0x03, 0x08, 0x0D, 0x10, 0x11, 0x13, 0x14, 0x17, 0x18, 0x19, 0x1B,
                       0xC0, 0xC8, 0xD0, 0xDF, 0xE0, 0xE8, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF7}) {
    SCOPED_TRACE(testing::Message() << "data_coding 0x" << std::hex << dc);
    const bool ucs2 = dc == 0x08 || (dc >= 0x18 && dc <= 0x1B) || (dc >= 0xE0 && dc <= 0xEF);
    const std::string octets = smpp::EncodeText(u"Flash news", ucs2).octets;
    auto sm = TextMessage(kEcho, octets, 0x01);
    sm.data_coding = static_cast<std::uint8_t>(dc);
    ExpectOk(alice->Submit(sm));
    bool echoed = false, receipted = false;
    for (int i = 0; i < 2; ++i) {
      const auto got = alice->NextDeliver();
      ASSERT_TRUE(got);
      if (got->esm_class & smpp::esm::TypeMask) {
        receipted = true;
        EXPECT_NE(smpp::MessageOctets(*got).find("text:Flash news"), std::string_view::npos);
      } else {
        echoed = true;
        EXPECT_EQ(got->data_coding, dc);
        EXPECT_EQ(got->short_message, octets);
      }
    }
    EXPECT_TRUE(echoed && receipted);
    sm.destination_addr = "4922222";
    sm.registered_delivery = 0;
    ExpectOk(alice->Submit(sm));
    const auto routed = bob->NextDeliver();
    ASSERT_TRUE(routed);
    EXPECT_EQ(routed->data_coding, dc);
    EXPECT_EQ(routed->short_message, octets);
  }
}

// What has no meaning is refused as such (not as a failed submit), and the line says which.
TEST(EngineSubmits, CodingsWithoutMeaningAreRefusedAsInvalidAndNamed) {
  struct Case {
    std::uint8_t dc;
    const char* line;
  };
  const Case cases[] = {
      {0x0B, "data_coding 0x0B is reserved in SMPP 3.4"},
      {0x0F, "data_coding 0x0F is reserved in SMPP 3.4"},
      {0x24, "data_coding 0x24 is compressed text"},
      {0x80, "data_coding 0x80 is reserved in SMPP 3.4 and in GSM 03.38"},
      {0xF8, "data_coding 0xF8 sets the reserved bit 3"},
  };
  EngineProcess engine({"--receipt-delay", "0"});
  auto client = BoundClient(engine.Port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto sm = TextMessage(kEcho, "no meaning", 0x11);
    sm.data_coding = c.dc;
    const auto resp = client->Submit(sm);
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->command_status, st::RINVDCS) << smpp::StatusText(resp->command_status);
    EXPECT_TRUE(engine.WaitForLine(
        std::string("refused with ESME_RINVDCS (0x104): invalid data coding scheme: ") + c.line, 5s));
  }
  // Nothing of them was echoed or receipted: the next deliver_sm is the echo of a good one.
  ExpectOk(client->Submit(TextMessage(kEcho, "meaning")));
  const auto next = client->NextDeliver();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->short_message, "meaning");
}

TEST(EngineEcho, SarPartsComeBackWithTheirTlvs) {
  EngineProcess engine;
  auto client = BoundClient(engine.Port());
  const std::vector<std::string> texts{"first half, ", "second half"};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto sm = TextMessage(kEcho, texts[i]);
    // The two octets differ, so a swapped or shortened reference number would be noticed.
    sm.tlvs.SetU16(smpp::tag::SarMsgRefNum, 0x1234);
    sm.tlvs.SetU8(smpp::tag::SarTotalSegments, 2);
    // Segment numbers start at 1, so index 0 becomes 1 and index 1 becomes 2.
    sm.tlvs.SetU8(smpp::tag::SarSegmentSeqnum, static_cast<std::uint8_t>(i + 1));
    ExpectOk(client->Submit(sm));
  }
  // Two echoes are expected, not one joined message: the engine passes the segments on separately
  // and leaves the joining to the client.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto echo = client->NextDeliver();
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->short_message, texts[i]);
    EXPECT_EQ(echo->tlvs.U16(smpp::tag::SarMsgRefNum), 0x1234);
    EXPECT_EQ(echo->tlvs.U8(smpp::tag::SarTotalSegments), 2);
    EXPECT_EQ(echo->tlvs.U8(smpp::tag::SarSegmentSeqnum), i + 1);
  }
}

TEST(EngineEcho, MessagePayloadComesBackAsPayload) {
  // Moves the echo to another number, which also covers the option itself.
  EngineProcess engine({"--echo", "+15550000"});
  auto client = BoundClient(engine.Port());
  // 600 octets are more than the one-octet length field of short_message can express, so only the
  // payload TLV can carry them.
  const std::string text(600, 'p');
  // The short message stays empty because a submit with both bodies is refused with RINVMSGLEN.
  auto sm = TextMessage("+15550000", "");
  sm.tlvs.Set(smpp::tag::MessagePayload, text);
  ExpectOk(client->Submit(sm));
  const auto echo = client->NextDeliver();
  ASSERT_TRUE(echo);
  EXPECT_EQ(Number(*echo, true), "+15550000");
  EXPECT_TRUE(echo->short_message.empty());
  EXPECT_EQ(smpp::MessageOctets(*echo), text);
}

TEST_F(AccountRouting, AMessageToAnAccountsNumberReachesItsSession) {
  EngineProcess engine({"--accounts", accounts_.Path()});
  // Bob is bound before the submit, so this covers direct delivery; the tests below cover messages
  // that have to be held.
  auto bob = BoundClient(engine.Port(), "bob", "pwB", cmd::BindReceiver);
  auto alice = BoundClient(engine.Port(), "alice", "pwA");
  auto sm = TextMessage("+4922222", "hi bob");
  ExpectOk(alice->Submit(sm));
  const auto got = bob->NextDeliver();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->short_message, "hi bob");
  // The source alice submitted is kept. Her account number +4911111 replaces it only when the
  // source is empty.
  EXPECT_EQ(Number(*got, true), "+4915550001");
  EXPECT_EQ(Number(*got, false), "+4922222");
  EXPECT_EQ(got->esm_class & smpp::esm::TypeMask, 0);
}

TEST_F(AccountRouting, WaitsForItsRecipientToBindInOrder) {
  EngineProcess engine({"--accounts", accounts_.Path()});
  {
    // Alice's session ends with this block, before bob binds, so held messages must not depend on
    // the sender still being connected.
    auto alice = BoundClient(engine.Port(), "alice", "pwA");
    for (const char* text : {"one", "two", "three"}) {
      // Without a source the message comes from the sender's own number.
      auto sm = TextMessage("4922222", text);
      sm.source_addr.clear();
      sm.source_addr_ton = sm.source_addr_npi = 0;
      ExpectOk(alice->Submit(sm));
    }
  }
  auto bob = BoundClient(engine.Port(), "bob", "pwB");
  for (const char* text : {"one", "two", "three"}) {
    const auto got = bob->NextDeliver();
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(got->short_message, text);
    EXPECT_EQ(Number(*got, true), "+4911111");
  }
}

TEST_F(AccountRouting, AFullHoldRefusesTheSubmitInsteadOfLosingAMessage) {
  EngineProcess engine({"--accounts", accounts_.Path(), "--max-held", "2"});
  auto alice = BoundClient(engine.Port(), "alice", "pwA");
  ExpectOk(alice->Submit(TextMessage("+4922222", "1")));
  ExpectOk(alice->Submit(TextMessage("+4922222", "2")));
  // With --max-held 2 and bob not bound, "1" and "2" fill the hold, so the third submit gets
  // RMSGQFUL. The sender learns of it at once and can try again.
  const auto third = alice->Submit(TextMessage("+4922222", "3"));
  ASSERT_TRUE(third);
  EXPECT_EQ(third->command_status, st::RMSGQFUL);
  // Another recipient is not affected, nor is the echo.
  ExpectOk(alice->Submit(TextMessage(kEcho, "echo")));
  ASSERT_TRUE(alice->NextDeliver());

  auto bob = BoundClient(engine.Port(), "bob", "pwB");
  for (const char* text : {"1", "2"}) {
    const auto got = bob->NextDeliver();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->short_message, text);
  }
  // Once bob can take messages, they flow again.
  ExpectOk(alice->Submit(TextMessage("+4922222", "4")));
  // The read after "2" must give "4", which also shows that the refused "3" was not kept.
  const auto fourth = bob->NextDeliver();
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->short_message, "4");
  // Something held at shutdown as well.
  bob.reset();
  ExpectOk(alice->Submit(TextMessage("+4922222", "5")));
  ExpectCleanExit(engine);
}

TEST_F(AccountRouting, UndeliveredMessagesOfAClosedSessionGoToTheNextOne) {
  // With a window of one and no answers, the second and third messages wait in bob's session;
  // when it closes they are held for bob's next session, the first (sent, unanswered) is not resent.
  EngineProcess engine({"--accounts", accounts_.Path(), "--window", "1"});
  auto alice = BoundClient(engine.Port(), "alice", "pwA");
  {
    auto bob = BoundClient(engine.Port(), "bob", "pwB", cmd::BindReceiver);
    // Has to be set before the submits: an answer to "a" would free the window and let "b"
    // through.
    bob->AutoAnswer(false);
    for (const char* text : {"a", "b", "c"}) ExpectOk(alice->Submit(TextMessage("+4922222", text)));
    // Reading "a" proves that it was sent before the session closes. Otherwise it could still be
    // waiting with the others and would rightly be delivered again.
    const auto first = bob->NextDeliver();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->short_message, "a");
  }
  // Alice stays connected, so the first "closed" line is bob's. Binding again before it could
  // leave the old session still in place.
  ASSERT_TRUE(engine.WaitForLines("closed", 1, 5s));
  auto bob = BoundClient(engine.Port(), "bob", "pwB");
  // Getting "b" first shows that "a" was not sent again. This session answers by itself, which
  // opens the window of one for "c".
  for (const char* text : {"b", "c"}) {
    const auto got = bob->NextDeliver();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->short_message, text);
  }
}

// --receipts-to any: what is meant for an account goes to its receiving sessions in turn, the
// way many providers spread receipts and incoming messages over an account's binds.
TEST_F(AccountRouting, ReceiptsToAnyTakesTurnsOverTheAccountsReceivingSessions) {
  EngineProcess engine({"--accounts", accounts_.Path(), "--receipts-to", "any", "--receipt-delay", "0"});
  auto b1 = BoundClient(engine.Port(), "bob", "pwB");
  auto b2 = BoundClient(engine.Port(), "bob", "pwB", cmd::BindReceiver);
  auto sender = BoundClient(engine.Port(), "bob", "pwB", cmd::BindTransmitter);  // takes no deliver_sm
  auto alice = BoundClient(engine.Port(), "alice", "pwA");

  // Reads count deliveries from b1 and b2 together; returns how many each one got.
  auto collect = [&](std::size_t count) {
    std::pair<std::size_t, std::size_t> got{0, 0};
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (got.first + got.second < count && std::chrono::steady_clock::now() < deadline) {
      if (b1->NextDeliver(20ms)) ++got.first;
      if (b2->NextDeliver(20ms)) ++got.second;
    }
    return got;
  };
  using Split = std::pair<std::size_t, std::size_t>;

  for (int i = 0; i < 6; ++i) ExpectOk(b1->Submit(TextMessage("+4916000001", "receipt " + std::to_string(i), 0x01)));
  EXPECT_EQ(collect(6), Split(3, 3)) << "receipts of b1's submits";
  for (int i = 0; i < 4; ++i) ExpectOk(sender->Submit(TextMessage("+4916000001", "receipt", 0x01)));
  EXPECT_EQ(collect(4), Split(2, 2)) << "receipts of the transmitter's submits";
  for (int i = 0; i < 4; ++i) ExpectOk(alice->Submit(TextMessage("+4922222", "to bob")));
  EXPECT_EQ(collect(4), Split(2, 2)) << "messages to bob's number";
  for (int i = 0; i < 2; ++i) ExpectOk(b1->Submit(TextMessage(kEcho, "echo")));
  EXPECT_EQ(collect(2), Split(1, 1)) << "echoes";
  // Nothing of bob's reached alice: an enquire_link answered behind it would have come after it.
  ASSERT_TRUE(alice->Request(smpp::MakeEnquireLink(0)));
  EXPECT_FALSE(alice->NextDeliver(0ms)) << "nothing of bob's reaches alice";
  ExpectCleanExit(engine);
}

}  // namespace
}  // namespace tavro::test
