// Every PDU kind survives encode -> decode, whole, byte by byte and in random chunks, and the
// bytes on the wire are the ones a peer expects.
#include <gtest/gtest.h>

#include <random>

#include "RawPdu.h"
#include "smpp/Codec.h"

namespace tavro::smpp {
namespace {

using test::Bytes;
using test::Cstr;
using test::RawPdu;

ShortMessage FullSubmit() {
  ShortMessage m;
  m.service_type = "CMT";
  m.source_addr_ton = 5;
  m.source_addr = "Shop";
  m.dest_addr_ton = 1;
  m.dest_addr_npi = 1;
  m.destination_addr = "4915112345678";
  m.esm_class = esm::UdhIndicator;
  m.protocol_id = 0x7F;
  m.priority_flag = 1;
  m.schedule_delivery_time = "261220120000000+";
  m.validity_period = "000001000000000R";
  m.registered_delivery = 0x11;
  m.replace_if_present_flag = 1;
  m.data_coding = coding::Ucs2;
  m.sm_default_msg_id = 3;
  m.short_message = std::string("\x05\x00\x03\x2A\x02\x01\x00h\x00i", 10);
  m.tlvs.SetU16(tag::SarMsgRefNum, 0x1234);
  m.tlvs.items.push_back(Tlv{0x1401, std::string("vendor \0 data", 13)});  // unknown, kept as is
  m.tlvs.items.push_back(Tlv{0x1402, ""});                                 // empty value
  return m;
}

// Strings at the longest length that must come back unchanged. Addresses of 20 and a text of 254
// are the limits that EncoderCutsWhatDoesNotFit cuts to, so one character more would break the
// comparison.
ShortMessage MaxFields() {
  ShortMessage m;
  m.service_type = std::string(5, 's');
  m.source_addr = std::string(20, '1');
  m.destination_addr = std::string(20, '2');
  m.schedule_delivery_time = std::string(16, '3');
  m.validity_period = std::string(16, '4');
  for (int i = 0; i < 254; ++i) m.short_message.push_back(static_cast<char>(i));  // NULs and high octets too
  return m;
}

ShortMessage Receipt() {
  ShortMessage m;
  m.source_addr = "4915112345678";
  m.destination_addr = "Shop";
  m.esm_class = esm::DeliveryReceipt;
  m.short_message =
      "id:3c1f0a sub:001 dlvrd:001 submit date:2612201200 done date:2612201201 stat:DELIVRD err:000 text:Hi";
  m.tlvs.Set(tag::ReceiptedMessageId, Cstr("3c1f0a"));
  m.tlvs.SetU8(tag::MessageState, 2);
  m.tlvs.items.push_back(Tlv{tag::NetworkErrorCode, Bytes({3, 0, 0})});
  return m;
}

ShortMessage LongPayload() {
  ShortMessage m;
  m.destination_addr = "123";
  // Far more than the 254 octets short_message can carry, yet below the 65535 that a TLV length
  // can express, so nothing is cut.
  m.tlvs.Set(tag::MessagePayload, std::string(60000, 'x'));
  return m;
}

// data_sm carries only its own fields; the text is in message_payload.
ShortMessage DataSmReceipt() {
  // The round trip compares the whole ShortMessage. A field that data_sm does not transmit, such
  // as protocol_id, would come back as its default and fail the comparison if it were set here.
  ShortMessage m;
  m.source_addr_ton = 1;
  m.source_addr_npi = 1;
  m.source_addr = "4915112345678";
  m.destination_addr = "Shop";
  m.esm_class = esm::DeliveryReceipt;
  m.registered_delivery = 0x01;
  m.data_coding = coding::Latin1;
  m.tlvs.Set(tag::MessagePayload, "id:3c1f0a sub:001 dlvrd:001 stat:DELIVRD err:000 text:Hi");
  m.tlvs.Set(tag::ReceiptedMessageId, Cstr("3c1f0a"));
  return m;
}

BindResp BindRespWithVersion() {
  BindResp r{"tavro-engine", {}};
  r.tlvs.SetU8(tag::ScInterfaceVersion, 0x34);
  return r;
}

struct Case {
  const char* name;
  Pdu pdu;
};

// The stream test joins these in list order and matches the decoded PDUs by index, so a new entry
// is covered there as well as in the single round trip. Sequence numbers may repeat, as a request
// and its response share one.
std::vector<Case> AllKinds() {
  return {
      {"bind_transceiver", {cmd::BindTransceiver, 0, 1, Bind{"admin", "secret", "SMPP", 0x34, 1, 1, "^49"}}},
      {"bind_transmitter empty strings", {cmd::BindTransmitter, 0, 2, Bind{}}},
      {"bind_receiver max fields",
       {cmd::BindReceiver, 0, 3,
        Bind{std::string(15, 'u'), std::string(8, 'p'), std::string(12, 't'), 0x33, 2, 9, std::string(40, 'r')}}},
      {"bind_transceiver_resp with TLV", {cmd::BindTransceiverResp, 0, 1, BindRespWithVersion()}},
      {"bind_transmitter_resp", {cmd::BindTransmitterResp, 0, 2, BindResp{"smsc", {}}}},
      {"bind_receiver_resp refused", {cmd::BindReceiverResp, status::RINVPASWD, 3, BindResp{}}},
      {"submit_sm all fields and TLVs", {cmd::SubmitSm, 0, 10, FullSubmit()}},
      {"submit_sm empty", {cmd::SubmitSm, 0, 11, ShortMessage{}}},
      {"submit_sm max fields", {cmd::SubmitSm, 0, 12, MaxFields()}},
      {"submit_sm message_payload", {cmd::SubmitSm, 0, 13, LongPayload()}},
      {"deliver_sm receipt", {cmd::DeliverSm, 0, 0x7FFFFFFF, Receipt()}},
      {"submit_sm_resp", {cmd::SubmitSmResp, 0, 10, SmResp{"3c1f0a"}}},
      {"submit_sm_resp max id", {cmd::SubmitSmResp, 0, 10, SmResp{std::string(64, 'f')}}},
      {"submit_sm_resp throttled", {cmd::SubmitSmResp, status::RTHROTTLED, 11, SmResp{}}},
      {"deliver_sm_resp", {cmd::DeliverSmResp, 0, 0x7FFFFFFF, SmResp{}}},
      {"enquire_link", MakeEnquireLink(20)},
      {"enquire_link_resp", {cmd::EnquireLinkResp, 0, 20, Empty{}}},
      {"unbind", MakeUnbind(21)},
      {"unbind_resp", {cmd::UnbindResp, 0, 21, Empty{}}},
      {"generic_nack", MakeGenericNack(22, status::RINVCMDID)},
      {"data_sm receipt", {cmd::DataSm, 0, 24, DataSmReceipt()}},
      {"data_sm empty", {cmd::DataSm, 0, 25, ShortMessage{}}},
      {"data_sm_resp", {cmd::DataSmResp, 0, 24, SmResp{}}},
      {"data_sm_resp with id", {cmd::DataSmResp, 0, 26, SmResp{"77"}}},
      {"unknown command", {0x00000777, 0, 23, Empty{}}},
  };
}

TEST(CodecRoundTrip, EveryKindDecodesToWhatWasEncoded) {
  for (const auto& c : AllKinds()) {
    SCOPED_TRACE(c.name);
    const std::string bytes = Encode(c.pdu);
    Pdu back;
    DecodeError err;
    // An ASSERT, because back holds nothing worth comparing when decoding failed; it ends the test
    // at the first such kind.
    ASSERT_EQ(DecodeOne(bytes, back, err), DecodeStatus::Ok) << err.what;
    EXPECT_EQ(back, c.pdu);
  }
}

// The same stream, decoded into one reused Pdu, must give the same PDUs however the socket
// happens to cut it.
TEST(CodecRoundTrip, StreamSurvivesAnyChunking) {
  const auto cases = AllKinds();
  std::string stream;
  // The PDUs lie back to back with no separator, so the decoder has to find each boundary from
  // command_length.
  for (const auto& c : cases) Encode(c.pdu, stream);

  // In place, the chunk lies in one read buffer that is overwritten after Keep, as a reader
  // that serves many links does with it.
  auto decodeWith = [&](auto nextChunk, bool inPlace = false) {
    // One decoder serves the whole stream, because the start of a PDU cut by a chunk must survive
    // until the next feed. A failing ASSERT in here leaves just this lambda, so the remaining
    // chunkings still run.
    Decoder d;
    Pdu pdu;
    DecodeError err;
    std::size_t got = 0;
    std::string readBuffer;
    for (std::size_t pos = 0; pos < stream.size();) {
      // Limits the last chunk to what is left: with 120 octets remaining, a requested 300 becomes
      // 120.
      const std::size_t n = std::min(nextChunk(), stream.size() - pos);
      if (inPlace) {
        readBuffer.assign(stream, pos, n);
        d.FeedInPlace(readBuffer);
      } else {
        d.Feed(stream.data() + pos, n);
      }
      pos += n;
      DecodeStatus st;
      // A chunk may complete several PDUs or none, so take them until the decoder asks for more.
      // Fed byte by byte, Next gives Ok just after the last octet of a PDU.
      while ((st = d.Next(pdu, err)) == DecodeStatus::Ok) {
        // Guards the index below if the decoder ever yields more PDUs than went in.
        ASSERT_LT(got, cases.size());
        EXPECT_EQ(pdu, cases[got].pdu) << cases[got].name;
        ++got;
      }
      ASSERT_EQ(st, DecodeStatus::NeedMore) << err.what;
      if (inPlace) {
        // Keep has to come before the overwrite: it is what lets an unfinished PDU outlive the
        // read buffer.
        d.Keep();
        // The new content has the same size and so fits the existing storage. A decoder still
        // looking into the buffer would read 0xEE filler and produce a wrong PDU or an error.
        readBuffer.assign(readBuffer.size(), '\xEE');
      }
    }
    EXPECT_EQ(got, cases.size());
    // A rest here would mean that octets of the last PDU were never consumed.
    EXPECT_EQ(d.Buffered(), 0u);
  };

  // Six chunkings for each way of feeding: single octets, the whole stream at once, and four
  // random sequences.
  for (bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "copied");
    decodeWith([] { return std::size_t{1}; }, inPlace);
    decodeWith([&] { return stream.size(); }, inPlace);
    for (unsigned seed : {1u, 2u, 3u, 42u}) {
      SCOPED_TRACE(seed);
      // Fixed seeds make a failing sequence repeatable, and the trace names the seed.
      std::mt19937 rng(seed);
      // Sizes below 16 can cut inside a header, while the 60000-octet payload spans at least 200
      // chunks.
      std::uniform_int_distribution<std::size_t> size(1, 300);
      decodeWith([&] { return size(rng); }, inPlace);
    }
  }
}

// A reader that stops taking PDUs early (its host is busy) keeps the rest: nothing is lost
// when the read buffer is reused.
TEST(CodecRoundTrip, InPlaceKeepsWhatWasNotTaken) {
  std::string stream;
  // 500 PDUs of 16 octets make 8000; after the first is taken, Keep has 7984 to preserve.
  for (std::uint32_t seq = 1; seq <= 500; ++seq) Encode(MakeEnquireLink(seq), stream);
  std::string readBuffer = stream;
  Decoder d;
  Pdu pdu;
  DecodeError err;
  d.FeedInPlace(readBuffer);
  ASSERT_EQ(d.Next(pdu, err), DecodeStatus::Ok);
  EXPECT_EQ(pdu.sequence_number, 1u);
  d.Keep();
  readBuffer.assign(readBuffer.size(), '\xEE');
  // Nothing more is fed, so these 499 PDUs can come only from what Keep preserved.
  for (std::uint32_t seq = 2; seq <= 500; ++seq) {
    ASSERT_EQ(d.Next(pdu, err), DecodeStatus::Ok) << seq;
    EXPECT_EQ(pdu.sequence_number, seq);
  }
  EXPECT_EQ(d.Next(pdu, err), DecodeStatus::NeedMore);
  EXPECT_EQ(d.Buffered(), 0u);
}

TEST(CodecWire, BytesAreWhatAPeerExpects) {
  EXPECT_EQ(Encode(MakeEnquireLink(7)), Bytes({0, 0, 0, 16, 0, 0, 0, 0x15, 0, 0, 0, 0, 0, 0, 0, 7}));

  Bind b{"ab", "pw", "", 0x34, 1, 2, ""};
  EXPECT_EQ(
      Encode(MakeBind(cmd::BindTransceiver, 0x01020304, b)),
      RawPdu(cmd::BindTransceiver, 0, 0x01020304, Cstr("ab") + Cstr("pw") + Cstr("") + Bytes({0x34, 1, 2}) + Cstr("")));

  ShortMessage m;
  m.service_type = "";
  m.source_addr_ton = 5;
  m.source_addr = "S";
  m.dest_addr_ton = 1;
  m.dest_addr_npi = 1;
  m.destination_addr = "49";
  m.esm_class = 0x40;
  m.protocol_id = 0x01;
  m.priority_flag = 0x02;
  m.registered_delivery = 0x01;
  m.replace_if_present_flag = 0x00;
  m.data_coding = 0x08;
  m.sm_default_msg_id = 0x09;
  m.short_message = "hi";
  m.tlvs.SetU16(tag::SarMsgRefNum, 0xBEEF);
  const std::string body = Cstr("") + Bytes({5, 0}) + Cstr("S") + Bytes({1, 1}) + Cstr("49") +
                           Bytes({0x40, 0x01, 0x02}) + Cstr("") + Cstr("") + Bytes({0x01, 0x00, 0x08, 0x09, 2}) + "hi" +
                           Bytes({0x02, 0x0C, 0x00, 0x02, 0xBE, 0xEF});
  EXPECT_EQ(Encode(Pdu{cmd::SubmitSm, 0, 5, m}), RawPdu(cmd::SubmitSm, 0, 5, body));

  EXPECT_EQ(Encode(MakeSubmitResp(9, 0, "id1")), RawPdu(cmd::SubmitSmResp, 0, 9, Cstr("id1")));

  // data_sm: no protocol_id, priority, times, replace flag, default message or sm_length.
  ShortMessage d;
  d.source_addr_ton = 1;
  d.source_addr = "49";
  d.destination_addr = "S";
  d.esm_class = 0x04;
  d.registered_delivery = 0x01;
  d.data_coding = 0x08;
  d.tlvs.Set(tag::MessagePayload, "hi");
  const std::string dataBody = Cstr("") + Bytes({1, 0}) + Cstr("49") + Bytes({0, 0}) + Cstr("S") +
                               Bytes({0x04, 0x01, 0x08}) + Bytes({0x04, 0x24, 0x00, 0x02}) + "hi";
  EXPECT_EQ(Encode(Pdu{cmd::DataSm, 0, 6, d}), RawPdu(cmd::DataSm, 0, 6, dataBody));
  EXPECT_EQ(Encode(MakeResponse(Pdu{cmd::DataSm, 0, 6, d}, status::ROK)), RawPdu(cmd::DataSmResp, 0, 6, Cstr("")));
}

// What a caller may hand the encoder that does not fit the wire: cut, never misframed.
TEST(CodecWire, EncoderCutsWhatDoesNotFit) {
  ShortMessage m;
  m.source_addr = std::string(30, '1');
  m.destination_addr = std::string(
      "12\0"
      "34",
      5);  // a NUL would end the field early
  m.short_message = std::string(300, 'x');
  Bind b;
  b.system_id = std::string(40, 'u');
  b.password = "longer-than-eight";

  Pdu back;
  DecodeError err;
  ASSERT_EQ(DecodeOne(Encode(Pdu{cmd::SubmitSm, 0, 1, m}), back, err), DecodeStatus::Ok) << err.what;
  const auto& sm = std::get<ShortMessage>(back.body);
  EXPECT_EQ(sm.source_addr, std::string(20, '1'));
  EXPECT_EQ(sm.destination_addr, "12");
  EXPECT_EQ(sm.short_message, std::string(254, 'x'));

  ASSERT_EQ(DecodeOne(Encode(MakeBind(cmd::BindTransceiver, 2, b)), back, err), DecodeStatus::Ok) << err.what;
  EXPECT_EQ(std::get<Bind>(back.body).system_id, std::string(15, 'u'));
  EXPECT_EQ(std::get<Bind>(back.body).password, "longer-t");
}

// command_length and every length field must match the octets written, also where the encoder
// cuts a value, and also when the PDU goes behind bytes already in the buffer.
TEST(CodecWire, LengthsMatchTheOctetsWritten) {
  ShortMessage payload;
  payload.tlvs.Set(tag::MessagePayload, std::string(70000, 'p'));
  payload.tlvs.Set(0x1402, "");
  const std::string payloadBody = Cstr("") + Bytes({0, 0}) + Cstr("") + Bytes({0, 0}) + Cstr("") + Bytes({0, 0, 0}) +
                                  Cstr("") + Cstr("") + Bytes({0, 0, 0, 0, 0}) + Bytes({0x04, 0x24, 0xFF, 0xFF}) +
                                  std::string(0xFFFF, 'p') + Bytes({0x14, 0x02, 0x00, 0x00});
  const std::string receiptBody = Cstr("") + Bytes({0, 0}) + Cstr("4915112345678") + Bytes({0, 0}) + Cstr("Shop") +
                                  Bytes({0x04, 0, 0}) + Cstr("") + Cstr("") + Bytes({0, 0, 0, 0, 100}) +
                                  Receipt().short_message + Bytes({0x00, 0x1E, 0x00, 0x07}) + Cstr("3c1f0a") +
                                  Bytes({0x04, 0x27, 0x00, 0x01, 0x02}) + Bytes({0x04, 0x23, 0x00, 0x03, 3, 0, 0});
  const struct {
    const char* name;
    Pdu pdu;
    std::string body;
  } cases[] = {
      {"header only", MakeEnquireLink(1), ""},
      {"bind_resp with TLV",
       {cmd::BindTransceiverResp, 0, 2, BindRespWithVersion()},
       Cstr("tavro-engine") + Bytes({0x02, 0x10, 0x00, 0x01, 0x34})},
      {"message_id cut to 64", MakeSubmitResp(3, 0, std::string(80, 'f')), Cstr(std::string(64, 'f'))},
      {"receipt with three TLVs", {cmd::DeliverSm, 0, 4, Receipt()}, receiptBody},
      {"TLV value cut to 65535 octets", {cmd::SubmitSm, 0, 5, payload}, payloadBody},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = RawPdu(c.pdu.command_id, c.pdu.command_status, c.pdu.sequence_number, c.body);
    EXPECT_EQ(Encode(c.pdu), expected);
    std::string out = "already here";
    Encode(c.pdu, out);
    EXPECT_EQ(out, "already here" + expected);
  }
}

// A Pdu decoded into again and again keeps its strings and TLV slots; nothing of an earlier PDU
// may show through in a later one with fewer TLVs or emptier fields.
TEST(CodecRoundTrip, ReusedPduKeepsNothingOfTheLastOne) {
  ShortMessage oneTlv = Receipt();
  oneTlv.tlvs.items.resize(1);
  ShortMessage shorter = FullSubmit();
  shorter.service_type.clear();
  shorter.source_addr = "1";
  shorter.short_message = "x";
  const Pdu sequence[] = {
      {cmd::SubmitSm, 0, 1, FullSubmit()},  {cmd::DeliverSm, 0, 2, oneTlv},
      {cmd::SubmitSm, 0, 3, shorter},       {cmd::SubmitSm, 0, 4, ShortMessage{}},
      {cmd::DeliverSm, 0, 5, Receipt()},    {cmd::SubmitSmResp, 0, 6, SmResp{"abc"}},
      {cmd::SubmitSm, 0, 7, LongPayload()}, {cmd::DeliverSm, 0, 8, oneTlv},
  };
  Pdu pdu;
  DecodeError err;
  for (const auto& expected : sequence) {
    SCOPED_TRACE(expected.sequence_number);
    ASSERT_EQ(DecodeOne(Encode(expected), pdu, err), DecodeStatus::Ok) << err.what;
    EXPECT_EQ(pdu, expected);
  }
}

TEST(CodecWire, EncodeAppendsToWhatIsThere) {
  std::string out = "prefix";
  Encode(MakeEnquireLink(1), out);
  Encode(MakeUnbind(2), out);
  ASSERT_EQ(out.size(), 6u + 16u + 16u);
  EXPECT_EQ(out.substr(6, 16), Encode(MakeEnquireLink(1)));
  // The second PDU starts at 6 + 16 = 22.
  EXPECT_EQ(out.substr(22), Encode(MakeUnbind(2)));
}

struct ResponseCase {
  std::uint32_t request;
  std::uint32_t response;
  // Position in the body variant: 0 is Empty, 2 is BindResp, 4 is SmResp. Reordering the variant
  // changes these numbers.
  std::size_t bodyIndex;
};

TEST(MakeResponse, AnswersEachRequestWithItsOwnKind) {
  const ResponseCase cases[] = {
      {cmd::BindTransceiver, cmd::BindTransceiverResp, 2},
      {cmd::BindTransmitter, cmd::BindTransmitterResp, 2},
      {cmd::BindReceiver, cmd::BindReceiverResp, 2},
      {cmd::SubmitSm, cmd::SubmitSmResp, 4},
      {cmd::DeliverSm, cmd::DeliverSmResp, 4},
      {cmd::EnquireLink, cmd::EnquireLinkResp, 0},
      {cmd::Unbind, cmd::UnbindResp, 0},
      {cmd::DataSm, cmd::DataSmResp, 4},
      {0x00000777, cmd::GenericNack, 0},
      {cmd::SubmitSmResp, cmd::GenericNack, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(CommandName(c.request));
    const Pdu resp = MakeResponse(Pdu{c.request, 0, 77, Empty{}}, status::RSYSERR);
    EXPECT_EQ(resp.command_id, c.response);
    EXPECT_EQ(resp.command_status, status::RSYSERR);
    EXPECT_EQ(resp.sequence_number, 77u);
    EXPECT_EQ(resp.body.index(), c.bodyIndex);
  }
}

// The driver writes the answers to receipts without making a PDU: byte for byte what the
// encoder writes for MakeResponse, appended to what waits.
TEST(AppendSmResp, WritesWhatEncodeWritesForTheResponse) {
  const std::uint32_t requests[] = {cmd::DeliverSm,    cmd::DataSm, cmd::SubmitSm,     cmd::EnquireLink,
                                    cmd::BindReceiver, cmd::Unbind, cmd::SubmitSmResp, 0x00000777};
  const std::uint32_t statuses[] = {status::ROK, status::RXTAPPN, status::RSYSERR};
  for (const std::uint32_t request : requests) {
    for (const std::uint32_t s : statuses) {
      SCOPED_TRACE(CommandName(request) + " status " + std::to_string(s));
      std::string out = "before";
      AppendSmResp(out, request, s, 0x01020304);
      EXPECT_EQ(out, "before" + Encode(MakeResponse(Pdu{request, 0, 0x01020304, Empty{}}, s)));
    }
  }
}

TEST(TlvList, TypedAccessChecksTheLength) {
  TlvList t;
  t.SetU8(tag::MessageState, 5);
  t.SetU16(tag::SarMsgRefNum, 0xABCD);
  t.Set(tag::ReceiptedMessageId, Cstr("abc"));
  // Stored without a terminating NUL; CString must accept this and also drop the NUL that Cstr
  // adds to "abc".
  t.Set(0x1500, "noterm");
  EXPECT_EQ(t.U8(tag::MessageState), 5);
  EXPECT_EQ(t.U16(tag::SarMsgRefNum), 0xABCD);
  EXPECT_EQ(t.U16(tag::MessageState), std::nullopt);  // one octet is not a U16
  EXPECT_EQ(t.U8(tag::SarMsgRefNum), std::nullopt);
  EXPECT_EQ(t.CString(tag::ReceiptedMessageId), "abc");
  EXPECT_EQ(t.CString(0x1500), "noterm");
  // A tag that is not in the list gives no value, which is different from an empty string.
  EXPECT_EQ(t.CString(0x1501), std::nullopt);

  t.SetU8(tag::MessageState, 2);  // replaces, keeps the position
  EXPECT_EQ(t.items.size(), 4u);
  EXPECT_EQ(t.items[0].tag, tag::MessageState);
  EXPECT_EQ(t.U8(tag::MessageState), 2);
}

}  // namespace
}  // namespace tavro::smpp
