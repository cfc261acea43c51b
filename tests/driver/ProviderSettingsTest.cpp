// What a provider's settings put on the wire and what the host gets back, against a scripted
// SMSC: the default alphabet both ways, Latin-1 or UCS2, the four forms of a long message, the
// addressing and fields of every submit, the bases of receipt ids, SMPP 3.3, and congestion.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "LinkSettingsFixture.h"
#include "envelope/unEnvelope.h"
#include "messagetext/MessageText.h"
#include "smpp/Gsm0338.h"
#include "smpp/Receipt.h"

namespace tavro::driver {
namespace {

using namespace std::chrono_literals;
namespace cmd = smpp::cmd;
namespace status = smpp::status;
using smpp::DefaultAlphabet;
using smpp::LongMessages;

using ProviderSettingsTest = LinkSettingsFixture;
using test::FastConfig;

// Each test takes a link online with its own Config against a scripted SMSC and follows a message
// through it. Send plays the host, peer_ reads the submit and answers it, and recorder_ collects
// what the host is told: sendSuccess with the host's id and the SMSC's ids, or an envelope. The
// order matters, because a submit has to be read before it can be answered with its sequence
// number. Tests that try several settings call Stop at the end of a round, so that the next one
// binds with a new Config. Body works just for PDUs that carry a ShortMessage; std::get throws for
// others.
const smpp::ShortMessage& Body(const smpp::Pdu& pdu) { return std::get<smpp::ShortMessage>(pdu.body); }

// An incoming message from the echo number, as an SMSC sends it.
smpp::ShortMessage Incoming(std::uint8_t dataCoding, std::string octets) {
  // Type 1 and plan 1 mark an international telephone number, so the address itself is written
  // without a plus.
  smpp::ShortMessage sm;
  sm.source_addr_ton = 1;
  sm.source_addr_npi = 1;
  sm.source_addr = "19995550101";
  sm.destination_addr = "15550002";
  sm.data_coding = dataCoding;
  sm.short_message = std::move(octets);
  return sm;
}

// The message is decoded to UTF-16 before it is compared, so the checks do not depend on how the
// envelope writes its characters.
std::u16string TextOf(const std::string& envelope) {
  TEnvelope e("");
  e.FromXML(envelope);
  return DecodeMessageText(e.Message);
}

// Each alphabet is checked in both directions with the same octets: first as the host's text on
// the wire, then as an incoming message that must give the text back.
TEST_F(ProviderSettingsTest, TheDefaultAlphabetIsWhatDataCodingZeroMeansBothWays) {
  const struct {
    DefaultAlphabet alphabet;
    // In GSM 03.38 the underscore is 0x11, the at sign 0x00 and the dollar sign 0x02, while the
    // space and the letters keep their ASCII values. The explicit length of 6 is needed because
    // the string would otherwise end at the 0x00. Packed, the six septets are 42 bits, which again
    // fill six octets.
    std::string wire;  // "_@$ hi" as data_coding 0
  } cases[] = {
      {DefaultAlphabet::Gsm, std::string("\x11\x00\x02 hi", 6)},
      {DefaultAlphabet::GsmPacked, smpp::gsm::Pack(std::string("\x11\x00\x02 hi", 6))},
      {DefaultAlphabet::Latin1, "_@$ hi"},
      {DefaultAlphabet::Ascii, "_@$ hi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToText(c.alphabet));
    Config config = FastConfig();
    config.default_alphabet = c.alphabet;
    Online(config);
    Send("1", "_@$ hi");
    auto submit = peer_.ReadCommand(cmd::SubmitSm);
    ASSERT_TRUE(submit);
    // The coding stays 0 for all four alphabets. The octets alone differ, so both sides have to
    // agree on the alphabet beforehand.
    EXPECT_EQ(Body(*submit).data_coding, 0);
    EXPECT_EQ(Body(*submit).short_message, c.wire);
    peer_.Send(smpp::MakeSubmitResp(submit->sequence_number, status::ROK, "m1"));
    // The payload is the host's message id, a semicolon and the id the SMSC gave.
    ASSERT_TRUE(recorder_.WaitFor("sendSuccess", "1;m1"));
    // The same octets coming back read as the same text (read as GSM, Latin-1's "_@$" would
    // be "§¡¤").
    peer_.Send(smpp::Pdu{cmd::DeliverSm, 0, 7, Incoming(0, c.wire)});
    ASSERT_TRUE(recorder_.WaitFor("envelope"));
    // Index 0 is right in every round because the recorder then holds just this round's envelopes.
    EXPECT_EQ(TextOf(recorder_.Payloads("envelope").at(0)), u"_@$ hi");
    Stop();
  }
}

// The same text is sent twice. With Latin-1 allowed, the ç travels as the single octet 0xE7;
// without it, the text becomes UCS2 with two octets a character, high octet first.
TEST_F(ProviderSettingsTest, WithoutLatin1ATextBeyondTheAlphabetGoesAsUcs2) {
  for (const bool latin1 : {true, false}) {
    SCOPED_TRACE(latin1);
    Config config = FastConfig();
    config.latin1 = latin1;
    Online(config);
    // The literal is split because a hex escape takes in all hex digits that follow, and the a
    // would become part of it.
    Send("1",
         "\xE7"
         "a");  // "ça" in Windows-1252: GSM 03.38 has no ç
    auto submit = peer_.ReadCommand(cmd::SubmitSm);
    ASSERT_TRUE(submit);
    EXPECT_EQ(Body(*submit).data_coding, latin1 ? smpp::coding::Latin1 : smpp::coding::Ucs2);
    // The UCS2 form is 00 E7 00 61. It contains zeros, hence the explicit length of 4.
    EXPECT_EQ(Body(*submit).short_message, latin1 ? std::string("\xE7"
                                                                "a")
                                                  : std::string("\x00\xE7\x00"
                                                                "a",
                                                                4));
    peer_.Send(smpp::MakeSubmitResp(submit->sequence_number, status::ROK, "m1"));
    ASSERT_TRUE(recorder_.WaitFor("sendSuccess", "1;m1"));
    Stop();
  }
}

// The text is sent in each form, then the same parts are played back as an incoming message. This
// checks the splitting against the wire format, and the joining against the splitting.
TEST_F(ProviderSettingsTest, EachFormOfALongMessageGoesOutAndComesBackAsOneText) {
  std::string text;
  for (int i = 0; i < 20; ++i) text += "0123456789";  // 200 characters: two parts
  const struct {
    LongMessages form;
    DefaultAlphabet alphabet;
    // The number of submits to read: one for the payload form, which does not split, and two for
    // the others.
    std::size_t submits;
  } cases[] = {
      {LongMessages::Udh, DefaultAlphabet::Gsm, 2},
      {LongMessages::Udh16, DefaultAlphabet::GsmPacked, 2},
      {LongMessages::Sar, DefaultAlphabet::Gsm, 2},
      {LongMessages::Payload, DefaultAlphabet::GsmPacked, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(ToText(c.form)) + " " + std::string(ToText(c.alphabet)));
    Config config = FastConfig();
    config.long_messages = c.form;
    config.default_alphabet = c.alphabet;
    Online(config);
    Send("7", text);
    std::vector<smpp::Pdu> submits;
    // The parts are all read before one is answered, so the link must send the second without
    // waiting for the answer to the first.
    for (std::size_t i = 0; i < c.submits; ++i) {
      auto submit = peer_.ReadCommand(cmd::SubmitSm);
      ASSERT_TRUE(submit);
      submits.push_back(*submit);
    }
    std::string ids;
    for (std::size_t i = 0; i < submits.size(); ++i) {
      const smpp::ShortMessage& sm = Body(submits[i]);
      const auto seq = static_cast<std::uint8_t>(i + 1);
      switch (c.form) {
        case LongMessages::Udh:
          EXPECT_EQ(sm.esm_class, smpp::esm::UdhIndicator);
          // The header is a length of 5, element 0 and its length of 3, followed by the reference,
          // the total and the part number. The reference at index 3 is left out of the checks
          // because its value is free.
          EXPECT_EQ(sm.short_message.substr(0, 3), std::string("\x05\x00\x03", 3));
          EXPECT_EQ(sm.short_message.substr(4, 2), (std::string{'\x02', static_cast<char>(seq)}));
          EXPECT_TRUE(sm.tlvs.items.empty());
          break;
        case LongMessages::Udh16:
          EXPECT_EQ(sm.esm_class, smpp::esm::UdhIndicator);
          // Element 8 carries a reference of two octets, which moves the total and the part number
          // from index 4 to index 5.
          EXPECT_EQ(sm.short_message.substr(0, 3), std::string("\x06\x08\x04", 3));
          EXPECT_EQ(sm.short_message.substr(5, 2), (std::string{'\x02', static_cast<char>(seq)}));
          // The first part alone is full. The 7-octet header takes 56 bits, the room of 8 septets,
          // and leaves 152 of 160. These are 1064 bits or 133 octets, and 133 plus 7 is 140.
          if (i == 0) {
            EXPECT_EQ(sm.short_message.size(), 140u) << "152 packed septets after a 7-octet UDH";
          }
          break;
        case LongMessages::Sar:
          EXPECT_EQ(sm.esm_class, 0);
          // Part one holds characters 0 to 152, and part two the remaining 47, where substr stops
          // at the end of the text.
          EXPECT_EQ(sm.short_message, text.substr(i * 153, 153)) << "no UDH in front of the text";
          // The reference may be any number, but the parts must share it, or a receiver could not
          // join them.
          EXPECT_EQ(sm.tlvs.U16(smpp::tag::SarMsgRefNum), Body(submits[0]).tlvs.U16(smpp::tag::SarMsgRefNum));
          EXPECT_EQ(sm.tlvs.U8(smpp::tag::SarTotalSegments), std::optional<std::uint8_t>(2));
          EXPECT_EQ(sm.tlvs.U8(smpp::tag::SarSegmentSeqnum), std::optional<std::uint8_t>(seq));
          break;
        case LongMessages::Payload:
          EXPECT_EQ(sm.esm_class, 0);
          EXPECT_TRUE(sm.short_message.empty());
          // An ASSERT, since the next line reads through the pointer. The value is the whole text
          // packed: 200 septets are 1400 bits, or 175 octets.
          ASSERT_NE(sm.tlvs.Find(smpp::tag::MessagePayload), nullptr);
          EXPECT_EQ(sm.tlvs.Find(smpp::tag::MessagePayload)->value, smpp::gsm::Pack(text));
          break;
      }
      const std::string id = "p" + std::to_string(i + 1);
      // Builds the list the host expects, "p1,p2" for two parts and "p1" for one.
      ids += (ids.empty() ? "" : ",") + id;
      peer_.Send(smpp::MakeSubmitResp(submits[i].sequence_number, status::ROK, id));
    }
    // The host gets one sendSuccess for the whole message, with the ids in the order of the parts.
    ASSERT_TRUE(recorder_.WaitFor("sendSuccess", "7;" + ids));
    // The SMSC sends the parts back as they came: the host gets the whole text once.
    std::uint32_t seq = 100;
    for (const smpp::Pdu& submit : submits) {
      smpp::ShortMessage back = Body(submit);
      // The message returns from its recipient to its sender, so the two addresses change places.
      std::swap(back.source_addr, back.destination_addr);
      peer_.Send(smpp::Pdu{cmd::DeliverSm, 0, ++seq, back});
    }
    ASSERT_TRUE(recorder_.WaitFor("envelope"));
    EXPECT_EQ(TextOf(recorder_.Payloads("envelope").at(0)), std::u16string(text.begin(), text.end()));
    // One envelope proves that the parts were not also handed over singly.
    EXPECT_EQ(recorder_.Count("envelope"), 1u);
    Stop();
  }
}

// The values are chosen to differ from what the link would pick by itself, which the second half
// of the test shows: source type 1 and destination plan 1.
TEST_F(ProviderSettingsTest, TheAddressingAndFieldsOfTheLinkGoOnEverySubmit) {
  Config config = FastConfig();
  config.source_ton = 5;
  // A stated 0 is a value of its own and must not be taken for "auto".
  config.source_npi = 0;
  config.dest_ton = 0;
  config.dest_npi = 9;
  config.service_type = "CMT";
  // One hour in the SMPP relative format is "000000010000000R": two digits each for years, months,
  // days, hours, minutes and seconds, then a tenth, two digits of offset and the R. The 01 stands
  // in the place of the hours.
  config.validity_period = RelativeTimeOf(3600s);
  config.priority = 1;
  config.protocol_id = 0x41;
  Online(config);
  Send("1");  // from +15550002 to +15550001
  auto submit = peer_.ReadCommand(cmd::SubmitSm);
  ASSERT_TRUE(submit);
  const smpp::ShortMessage& sm = Body(*submit);
  EXPECT_EQ(sm.source_addr_ton, 5);
  EXPECT_EQ(sm.source_addr_npi, 0);
  EXPECT_EQ(sm.source_addr, "15550002");
  EXPECT_EQ(sm.dest_addr_ton, 0);
  EXPECT_EQ(sm.dest_addr_npi, 9);
  EXPECT_EQ(sm.destination_addr, "15550001");
  EXPECT_EQ(sm.service_type, "CMT");
  EXPECT_EQ(sm.validity_period, "000000010000000R");
  EXPECT_EQ(sm.priority_flag, 1);
  EXPECT_EQ(sm.protocol_id, 0x41);
  peer_.Send(smpp::MakeSubmitResp(submit->sequence_number, status::ROK, "m1"));
  ASSERT_TRUE(recorder_.WaitFor("sendSuccess", "1;m1"));
  // The receipt names the addresses as the SMSC has them.
  smpp::ShortMessage receipt;
  // Source and destination are reversed against the submit, and the source has the type and plan
  // that were set for the destination.
  receipt.source_addr_ton = 0;
  receipt.source_addr_npi = 9;
  receipt.source_addr = "15550001";
  receipt.destination_addr = "15550002";
  smpp::Receipt r;
  // The id is the one from the submit's answer; it leads the receipt back to the host's message 1.
  r.id = "m1";
  r.stat = "DELIVRD";
  smpp::WriteReceipt(receipt, r, false);
  peer_.Send(smpp::Pdu{cmd::DeliverSm, 0, 9, receipt});
  ASSERT_TRUE(recorder_.WaitFor("envelope", "DELIVERYREPORT"));
  TEnvelope report("");
  report.FromXML(recorder_.Payloads("envelope").at(0));
  EXPECT_EQ(report.CallbackId, "1");
  // DELIVRD reaches the host as code 0.
  EXPECT_EQ(report.Message, "0");
  EXPECT_EQ(report.Originator, "15550001");
  Stop();

  // "auto" and no fields: today's choice per number.
  Online(FastConfig());
  // The number is written with a plus here too, so "auto" reads it as international.
  Send("2");
  submit = peer_.ReadCommand(cmd::SubmitSm);
  ASSERT_TRUE(submit);
  EXPECT_EQ(Body(*submit).source_addr_ton, 1);
  EXPECT_EQ(Body(*submit).dest_addr_npi, 1);
  EXPECT_EQ(Body(*submit).service_type, "");
  EXPECT_EQ(Body(*submit).validity_period, "");
}

// Decimal 16 is hexadecimal 10. Read with the stated base, the receipt belongs to the message
// answered with "10", which is B; compared letter by letter, it belongs to C. The table tries the
// receipt's text and its TLV apart, because each has its own setting.
TEST_F(ProviderSettingsTest, AStatedBaseOfReceiptIdsNamesTheRightMessage) {
  // The SMSC writes its submit ids in hexadecimal ("1f" shows it) and the receipts in decimal:
  // "16" is the message it answered with "10", not the one it answered with "16".
  const struct {
    const char* name;
    smpp::MessageIdBase text;
    smpp::MessageIdBase tlv;
    bool inTlv;  // the id comes in receipted_message_id (else in the text only)
    // The host's id that the report must carry as its CallbackId.
    const char* reported;
  } cases[] = {
      {"text, auto: taken as written", smpp::MessageIdBase::Auto, smpp::MessageIdBase::Auto, false, "C"},
      {"text, decimal", smpp::MessageIdBase::Decimal, smpp::MessageIdBase::Auto, false, "B"},
      {"TLV, auto: taken as written", smpp::MessageIdBase::Auto, smpp::MessageIdBase::Auto, true, "C"},
      {"TLV, decimal", smpp::MessageIdBase::Auto, smpp::MessageIdBase::Decimal, true, "B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = FastConfig();
    config.receipt_id_text = c.text;
    config.receipt_id_tlv = c.tlv;
    config.receipt_store = "memory";
    Online(config);
    const char* ids[] = {"1f", "10", "16"};
    const char* names[] = {"A", "B", "C"};
    // Each message is answered before the next is sent, which ties A to "1f", B to "10" and C to
    // "16".
    for (int i = 0; i < 3; ++i) {
      Send(names[i]);
      auto submit = peer_.ReadCommand(cmd::SubmitSm);
      ASSERT_TRUE(submit);
      peer_.Send(smpp::MakeSubmitResp(submit->sequence_number, status::ROK, ids[i]));
      ASSERT_TRUE(recorder_.WaitFor("sendSuccess", std::string(names[i]) + ";" + ids[i]));
    }
    smpp::ShortMessage receipt;
    receipt.source_addr = "15550001";
    receipt.esm_class = smpp::esm::DeliveryReceipt;
    if (c.inTlv) {
      // The text names "zz", an id that was not given out, so a report for B or C can come from
      // the TLV alone.
      receipt.short_message = "id:zz sub:001 dlvrd:001 stat:DELIVRD err:000";
      // The length of 3 keeps the closing NUL, which is part of this TLV's value in SMPP.
      receipt.tlvs.Set(smpp::tag::ReceiptedMessageId, std::string("16\0", 3));
      receipt.tlvs.SetU8(smpp::tag::MessageState, smpp::state::Delivered);
    } else {
      receipt.short_message = "id:16 sub:001 dlvrd:001 stat:DELIVRD err:000";
    }
    peer_.Send(smpp::Pdu{cmd::DeliverSm, 0, 9, receipt});
    ASSERT_TRUE(recorder_.WaitFor("envelope", "DELIVERYREPORT"));
    TEnvelope report("");
    report.FromXML(recorder_.Payloads("envelope").at(0));
    EXPECT_EQ(report.CallbackId, c.reported);
    Stop();
  }
}

// Both versions get the same receipts, whose two halves contradict each other, so the code in the
// report tells which half was believed.
TEST_F(ProviderSettingsTest, AnSmpp33LinkBindsAs33SendsNoTlvsAndReadsReceiptsFromTheirText) {
  // The receipt's TLVs say undeliverable, its text delivered.
  for (const std::uint8_t version : {std::uint8_t{0x34}, std::uint8_t{0x33}}) {
    SCOPED_TRACE(static_cast<int>(version));
    Config config = FastConfig();
    config.interface_version = version;
    config.receipt_store = "memory";
    Online(config);
    // The version is checked as it arrived in the bind, not as it was configured.
    EXPECT_EQ(peer_.LastBind().interface_version, version);
    // 200 characters go out as two parts, so there are two submits to answer and two ids in the
    // sendSuccess.
    Send("1", std::string(200, 'x'));
    for (const char* id : {"m1", "m2"}) {
      auto submit = peer_.ReadCommand(cmd::SubmitSm);
      ASSERT_TRUE(submit);
      // The parts carry no TLVs under either version.
      EXPECT_TRUE(Body(*submit).tlvs.items.empty());
      peer_.Send(smpp::MakeSubmitResp(submit->sequence_number, status::ROK, id));
    }
    ASSERT_TRUE(recorder_.WaitFor("sendSuccess", "1;m1,m2"));
    std::uint32_t seq = 20;
    for (const char* id : {"m1", "m2"}) {
      smpp::ShortMessage receipt;
      receipt.source_addr = "15550001";
      receipt.esm_class = smpp::esm::DeliveryReceipt;
      receipt.short_message = std::string("id:") + id + " sub:001 dlvrd:001 stat:DELIVRD err:000";
      // Appending the NUL as a char keeps it in the string; a string literal would end before it.
      receipt.tlvs.Set(smpp::tag::ReceiptedMessageId, std::string(id) + '\0');
      receipt.tlvs.SetU8(smpp::tag::MessageState, smpp::state::Undeliverable);
      peer_.Send(smpp::Pdu{cmd::DeliverSm, 0, ++seq, receipt});
    }
    ASSERT_TRUE(recorder_.WaitFor("envelope", "DELIVERYREPORT"));
    TEnvelope report("");
    report.FromXML(recorder_.Payloads("envelope").at(0));
    // Under 0x33 the TLVs are passed over and DELIVRD in the text gives 0. Under 0x34 the message
    // state in the TLV wins and gives 2, undeliverable.
    EXPECT_EQ(report.Message, version == 0x33 ? "0" : "2");
    Stop();
  }
}

TEST_F(ProviderSettingsTest, AnSmscsCongestionSlowsTheLinkAndItsEndLetsItGoOn) {
  // 100 submits a second, one at a time: each answer can set the pace of the next submit.
  Config config = FastConfig();
  config.throughput = 100;
  // With a window of one, the next submit waits for the answer before it, so the congestion state
  // in that answer is known when the submit is timed.
  config.window = 1;
  config.log = LogLevel::Info;
  config.log_file = (dir_ / "link.log").string();
  Online(config);
  for (int i = 1; i <= 7; ++i) Send(std::to_string(i));
  using Clock = std::chrono::steady_clock;
  // A steady clock does not jump when the system time is set, so the differences can be relied on.
  std::vector<Clock::time_point> arrived;
  for (int i = 1; i <= 7; ++i) {
    auto submit = peer_.ReadCommand(cmd::SubmitSm);
    ASSERT_TRUE(submit) << i;
    arrived.push_back(Clock::now());
    smpp::Pdu resp = smpp::MakeSubmitResp(submit->sequence_number, status::ROK, "m" + std::to_string(i));
    // 99: nearly congested, a tenth of the rate; the last answer says nothing: congestion over.
    if (i < 7) std::get<smpp::SmResp>(resp.body).tlvs.SetU8(smpp::tag::CongestionState, 99);
    // The submits are answered one by one inside the loop. Reading all seven first would not work,
    // since a single one may be open at a time.
    peer_.Send(resp);
  }
  // Waiting for all seven successes makes sure the last answer has been handled before the log is
  // read.
  ASSERT_TRUE(recorder_.WaitFor("sendSuccess", "", 7));
  // At ten a second the five after the first take 0.3 s at least (the first two may go at
  // once); at 100 a second they would take 50 ms.
  EXPECT_GE(arrived[5] - arrived[1], 250ms);
  std::ifstream in(config.log_file);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The position of this line is where the second search starts, so the return to 100 % has to be
  // logged after the slowdown.
  const auto slowed = log.find("the message engine's congestion leaves 10 % of the link's rate");
  ASSERT_NE(slowed, std::string::npos) << log;
  EXPECT_NE(log.find("the message engine's congestion leaves 100 % of the link's rate", slowed), std::string::npos)
      << log;
}

}  // namespace
}  // namespace tavro::driver
