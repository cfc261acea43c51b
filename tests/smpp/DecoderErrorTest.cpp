// What the decoder does with PDUs it cannot take: a bad command_length breaks the stream for
// good; a bad body costs only that PDU and names the status to answer with.
#include <gtest/gtest.h>

#include "RawPdu.h"
#include "smpp/Codec.h"

namespace tavro::smpp {
namespace {

using test::Bytes;
using test::Cstr;
using test::RawPdu;

// Builds the mandatory part of a submit_sm or deliver_sm body in wire order. The string fields are
// taken as ready wire bytes and copied as they are, so a case can pass one that is too long, or
// end the body early by passing nothing for the text.
std::string SmBody(std::string_view serviceType, std::string_view src, std::string_view dst, std::string_view sched,
                   std::string_view validity, std::string_view smLengthAndText, std::string_view tlvs = {}) {
  // The pairs of ones are TON and NPI before each address. The three zeros are esm_class,
  // protocol_id and priority_flag; the four are registered_delivery, replace_if_present_flag,
  // data_coding and sm_default_msg_id. The sm_length octet must come first in smLengthAndText.
  return std::string(serviceType) + Bytes({1, 1}) + std::string(src) + Bytes({1, 1}) + std::string(dst) +
         Bytes({0, 0, 0}) + std::string(sched) + std::string(validity) + Bytes({0, 0, 0, 0}) +
         std::string(smLengthAndText) + std::string(tlvs);
}

// A complete body whose sm_length of 2 covers exactly "hi", so whatever a case appends is read as
// TLVs. For example, 04 24 00 05 followed by "abc" announces five value octets but brings three.
std::string GoodSm() { return SmBody(Cstr(""), Cstr("1"), Cstr("2"), Cstr(""), Cstr(""), Bytes({2}) + "hi"); }

TEST(DecoderBadLength, RefusedAsSoonAsTheLengthArrives) {
  struct Case {
    const char* name;
    std::uint32_t length;
  };
  // A PDU is at least its 16-octet header, so 15 is the largest length that is too small, and 101
  // is the first above the limit of 100 given to the decoder.
  const Case cases[] = {{"zero", 0}, {"below header", 15}, {"above limit", 101}, {"huge", 0xFFFFFFFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Decoder d(100);
    Pdu pdu;
    DecodeError err;
    // The last argument replaces the true command_length; the bytes themselves are still a plain
    // 16-octet header.
    const std::string bytes = RawPdu(cmd::SubmitSm, 0, 9, "", c.length);
    // Three of the four length octets say nothing certain about the length yet, so the decoder
    // must wait and not refuse.
    d.Feed(bytes.data(), 3);
    EXPECT_EQ(d.Next(pdu, err), DecodeStatus::NeedMore);
    d.Feed(bytes.data() + 3, 1);  // only the length: nothing else is needed to refuse it
    ASSERT_EQ(d.Next(pdu, err), DecodeStatus::BadLength);
    EXPECT_EQ(err.command_status, status::RINVCMDLEN);
    EXPECT_FALSE(err.what.empty());

    // The stream cannot be framed again: a good PDU after it changes nothing.
    d.Feed(bytes.substr(4));
    // A well-formed PDU is offered after the refusal, and Next is asked twice, to show that
    // neither new input nor the earlier report of the error clears it.
    d.Feed(Encode(MakeEnquireLink(1)));
    EXPECT_EQ(d.Next(pdu, err), DecodeStatus::BadLength);
    EXPECT_EQ(d.Next(pdu, err), DecodeStatus::BadLength);
    // These are the 3 + 1 length octets fed before the refusal. The other 12 header octets and the
    // 16 of enquire_link came later and must not make the buffer grow.
    EXPECT_EQ(d.Buffered(), 4u);  // what follows a broken frame is not kept
  }
}

TEST(DecoderBadLength, LimitIsInclusiveAndHeaderOnlyIsFine) {
  Decoder d(100);
  Pdu pdu;
  DecodeError err;
  // 16 header octets plus 84 of body. The command id is an unknown one, so the body is not parsed
  // and the length alone decides the outcome.
  d.Feed(RawPdu(0x00000777, 0, 1, std::string(84, 'x')));  // exactly 100 octets
  d.Feed(RawPdu(cmd::EnquireLink, 0, 2, ""));
  ASSERT_EQ(d.Next(pdu, err), DecodeStatus::Ok);
  EXPECT_EQ(pdu.sequence_number, 1u);
  ASSERT_EQ(d.Next(pdu, err), DecodeStatus::Ok);
  EXPECT_EQ(pdu.command_id, cmd::EnquireLink);
  EXPECT_EQ(d.Next(pdu, err), DecodeStatus::NeedMore);
}

TEST(DecoderBadLength, HeaderFieldsAreReportedWhenTheyArrived) {
  Decoder d;
  Pdu pdu;
  DecodeError err;
  // The claimed length of 8 is too short for a header, yet all 16 octets are there. The id and the
  // sequence number can therefore still be read from their fixed places, which gives the caller
  // something to answer to.
  d.Feed(RawPdu(cmd::SubmitSm, 0, 0x55, "", 8));
  ASSERT_EQ(d.Next(pdu, err), DecodeStatus::BadLength);
  EXPECT_EQ(err.command_id, cmd::SubmitSm);
  EXPECT_EQ(err.sequence_number, 0x55u);
}

struct BodyCase {
  const char* name;
  std::uint32_t command;
  // Only what follows the header; RawPdu puts a matching command_length in front, so the framing
  // is right and the fault lies in the body alone.
  std::string body;
  std::uint32_t expectedStatus;
};

TEST(DecoderBadBody, NamesTheStatusAndGoesOn) {
  // A field over its limit names its own status, while a body that ends inside or before a field
  // gives RINVMSGLEN, and a cut TLV gives RINVOPTPARSTREAM. The too-long values are one character
  // over: 6 for service_type where 5 fit, 21 for an address where 20 fit, 17 for a time where 16
  // fit. An sm_length of 255 is refused although 255 octets follow, because 254 is the most the
  // field may say.
  const BodyCase cases[] = {
      {"empty submit_sm", cmd::SubmitSm, "", status::RINVMSGLEN},
      {"service_type without NUL", cmd::SubmitSm, "CMT", status::RINVMSGLEN},
      {"service_type too long", cmd::SubmitSm,
       SmBody(Cstr("ABCDEF"), Cstr("1"), Cstr("2"), Cstr(""), Cstr(""), Bytes({0})), status::RINVSERTYP},
      {"source_addr too long", cmd::SubmitSm,
       SmBody(Cstr(""), Cstr(std::string(21, '1')), Cstr("2"), Cstr(""), Cstr(""), Bytes({0})), status::RINVSRCADR},
      {"destination_addr too long", cmd::DeliverSm,
       SmBody(Cstr(""), Cstr("1"), Cstr(std::string(21, '2')), Cstr(""), Cstr(""), Bytes({0})), status::RINVDSTADR},
      {"schedule time too long", cmd::SubmitSm,
       SmBody(Cstr(""), Cstr("1"), Cstr("2"), Cstr(std::string(17, '0')), Cstr(""), Bytes({0})), status::RINVSCHED},
      {"validity too long", cmd::SubmitSm,
       SmBody(Cstr(""), Cstr("1"), Cstr("2"), Cstr(""), Cstr(std::string(17, '0')), Bytes({0})), status::RINVEXPIRY},
      {"body ends before sm_length", cmd::SubmitSm, SmBody(Cstr(""), Cstr("1"), Cstr("2"), Cstr(""), Cstr(""), ""),
       status::RINVMSGLEN},
      {"body ends inside destination_addr", cmd::SubmitSm, Cstr("") + Bytes({1, 1}) + Cstr("1") + Bytes({1, 1}) + "49",
       status::RINVMSGLEN},
      {"sm_length beyond the body", cmd::SubmitSm,
       SmBody(Cstr(""), Cstr("1"), Cstr("2"), Cstr(""), Cstr(""), Bytes({10}) + "short"), status::RINVMSGLEN},
      {"sm_length 255", cmd::DeliverSm,
       SmBody(Cstr(""), Cstr("1"), Cstr("2"), Cstr(""), Cstr(""), Bytes({255}) + std::string(255, 'x')),
       status::RINVMSGLEN},
      {"TLV header cut", cmd::SubmitSm, GoodSm() + Bytes({0x04, 0x24, 0x00}), status::RINVOPTPARSTREAM},
      {"TLV value cut", cmd::SubmitSm, GoodSm() + Bytes({0x04, 0x24, 0x00, 0x05}) + "abc", status::RINVOPTPARSTREAM},
      {"second TLV cut", cmd::DeliverSm, GoodSm() + Bytes({0x04, 0x27, 0x00, 0x01, 0x02, 0x00}),
       status::RINVOPTPARSTREAM},
      {"bind empty", cmd::BindTransceiver, "", status::RINVMSGLEN},
      {"bind system_id too long", cmd::BindTransceiver,
       Cstr(std::string(16, 'u')) + Cstr("pw") + Cstr("") + Bytes({0x34, 0, 0}) + Cstr(""), status::RINVSYSID},
      {"bind password too long", cmd::BindTransmitter,
       Cstr("u") + Cstr(std::string(9, 'p')) + Cstr("") + Bytes({0x34, 0, 0}) + Cstr(""), status::RINVPASWD},
      {"bind system_type too long", cmd::BindReceiver,
       Cstr("u") + Cstr("p") + Cstr(std::string(13, 't')) + Bytes({0x34, 0, 0}) + Cstr(""), status::RINVSYSTYP},
      {"bind cut before addr_npi", cmd::BindTransceiver, Cstr("u") + Cstr("p") + Cstr("") + Bytes({0x34, 0}),
       status::RINVMSGLEN},
      {"bind_resp TLV cut", cmd::BindTransceiverResp, Cstr("smsc") + Bytes({0x02, 0x10, 0x00, 0x01}),
       status::RINVOPTPARSTREAM},
      {"submit_sm_resp OK without body", cmd::SubmitSmResp, "", status::RINVMSGLEN},
      {"submit_sm_resp id too long", cmd::SubmitSmResp, Cstr(std::string(65, 'f')), status::RINVMSGID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Decoder d;
    Pdu pdu;
    DecodeError err;
    d.Feed(RawPdu(c.command, 0, 0x1234, c.body));
    // Queued behind the bad PDU before the first Next, so the decoder has to find where the bad
    // one ends by its command_length and not by how far parsing got.
    d.Feed(Encode(MakeEnquireLink(0x1235)));
    ASSERT_EQ(d.Next(pdu, err), DecodeStatus::BadBody);
    EXPECT_EQ(err.command_id, c.command);
    EXPECT_EQ(err.sequence_number, 0x1234u);
    EXPECT_EQ(err.command_status, c.expectedStatus) << err.what;
    // The text must name the command, so that a log line can be understood without the PDU.
    EXPECT_NE(err.what.find(CommandName(c.command)), std::string::npos) << err.what;

    // No reset is needed between the two calls: unlike a bad length, a bad body leaves the stream
    // framed.
    ASSERT_EQ(d.Next(pdu, err), DecodeStatus::Ok);
    EXPECT_EQ(pdu.command_id, cmd::EnquireLink);
    EXPECT_EQ(pdu.sequence_number, 0x1235u);
    EXPECT_EQ(d.Next(pdu, err), DecodeStatus::NeedMore);

    // DecodeOne must judge the same bytes the same way without a Decoder set up by the caller.
    EXPECT_EQ(DecodeOne(RawPdu(c.command, 0, 0x1234, c.body), pdu, err), DecodeStatus::BadBody);
  }
}

struct AcceptCase {
  const char* name;
  // A whole PDU with its header, unlike the body in BodyCase.
  std::string bytes;
  Pdu expected;
};

// Shapes that look short but are what real peers send.
TEST(DecoderLenient, AcceptsWhatPeersReallySend) {
  // An error response may come without a body, but submit_sm_resp with status 0 may not, as the
  // bad body cases show; deliver_sm_resp and data_sm_resp may be empty even with status 0. Unknown
  // commands decode to Empty, so their body is dropped. The last case sits exactly on the limits
  // that the bad body cases exceed by one.
  const AcceptCase cases[] = {
      {"bind_resp error without body",
       RawPdu(cmd::BindTransceiverResp, status::RINVPASWD, 1, ""),
       {cmd::BindTransceiverResp, status::RINVPASWD, 1, BindResp{}}},
      {"submit_sm_resp error without body",
       RawPdu(cmd::SubmitSmResp, status::RTHROTTLED, 2, ""),
       {cmd::SubmitSmResp, status::RTHROTTLED, 2, SmResp{}}},
      {"deliver_sm_resp without body", RawPdu(cmd::DeliverSmResp, 0, 3, ""), {cmd::DeliverSmResp, 0, 3, SmResp{}}},
      {"unknown command with a body", RawPdu(0x00000777, 0, 4, "anything at all"), {0x00000777, 0, 4, Empty{}}},
      {"unknown response", RawPdu(0x80000777, 0, 5, Cstr("x")), {0x80000777, 0, 5, Empty{}}},
      {"data_sm_resp without body", RawPdu(cmd::DataSmResp, 0, 9, ""), {cmd::DataSmResp, 0, 9, SmResp{}}},
      // SMPP 5.0 lets an SMSC tell its load in a response.
      {"submit_sm_resp with congestion_state",
       RawPdu(cmd::SubmitSmResp, 0, 10, Cstr("a1") + Bytes({0x04, 0x28, 0x00, 0x01, 95})),
       {cmd::SubmitSmResp, 0, 10, SmResp{"a1", TlvList{{Tlv{tag::CongestionState, Bytes({95})}}}}}},
      // What no TLV can be was ignored before, and still is.
      {"submit_sm_resp with stray octets",
       RawPdu(cmd::SubmitSmResp, 0, 11, Cstr("a2") + "xy"),
       {cmd::SubmitSmResp, 0, 11, SmResp{"a2"}}},
      {"enquire_link with stray octets", RawPdu(cmd::EnquireLink, 0, 6, "xy"), {cmd::EnquireLink, 0, 6, Empty{}}},
      {"generic_nack",
       RawPdu(cmd::GenericNack, status::RINVCMDLEN, 7, ""),
       {cmd::GenericNack, status::RINVCMDLEN, 7, Empty{}}},
      {"fields exactly at their limit",
       RawPdu(cmd::SubmitSm, 0, 8,
              SmBody(Cstr("12345"), Cstr(std::string(20, '1')), Cstr(std::string(20, '2')), Cstr(std::string(16, '3')),
                     Cstr(std::string(16, '4')), Bytes({0}))),
       {cmd::SubmitSm, 0, 8,
        ShortMessage{"12345",
                     1,
                     1,
                     std::string(20, '1'),
                     1,
                     1,
                     std::string(20, '2'),
                     0,
                     0,
                     0,
                     std::string(16, '3'),
                     std::string(16, '4'),
                     0,
                     0,
                     0,
                     0,
                     "",
                     {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pdu pdu;
    DecodeError err;
    ASSERT_EQ(DecodeOne(c.bytes, pdu, err), DecodeStatus::Ok) << err.what;
    // Compares the whole PDU, so a stray octet that ended up in a field or in the TLV list would
    // fail the case.
    EXPECT_EQ(pdu, c.expected);
  }
}

TEST(DecoderLenient, UnknownCommandIsAnsweredWithGenericNack) {
  Decoder d;
  Pdu pdu;
  DecodeError err;
  // Decoding reports Ok for a command it does not know, because the caller needs the sequence
  // number, here 99, to answer it.
  d.Feed(RawPdu(0x00000021, 0, 99, "submit_multi body"));
  ASSERT_EQ(d.Next(pdu, err), DecodeStatus::Ok);
  // There is no matching response id for an unknown request, so the answer becomes a generic_nack,
  // which is a bare header.
  const Pdu answer = MakeResponse(pdu, status::RINVCMDID);
  EXPECT_EQ(Encode(answer), RawPdu(cmd::GenericNack, status::RINVCMDID, 99, ""));
}

TEST(DecoderBuffer, CountsOnlyWhatIsNotTakenYet) {
  Decoder d;
  Pdu pdu;
  DecodeError err;
  const std::string two = Encode(MakeEnquireLink(1)) + Encode(MakeUnbind(2));
  // Both PDUs are bare 16-octet headers, so 20 octets hold the whole enquire_link and the first 4
  // of unbind. Buffered falls from 20 to 4 once the first is taken.
  d.Feed(two.data(), 20);
  EXPECT_EQ(d.Buffered(), 20u);
  ASSERT_EQ(d.Next(pdu, err), DecodeStatus::Ok);
  EXPECT_EQ(d.Buffered(), 4u);
  // Asking too early must leave the 4 octets in place; the remaining 12 then complete the unbind.
  EXPECT_EQ(d.Next(pdu, err), DecodeStatus::NeedMore);
  d.Feed(two.substr(20));
  ASSERT_EQ(d.Next(pdu, err), DecodeStatus::Ok);
  EXPECT_EQ(pdu.command_id, cmd::Unbind);
  EXPECT_EQ(d.Buffered(), 0u);
}

// Many PDUs through one decoder, taken out as they arrive: the buffer is compacted on the
// way, and nothing is lost or repeated across the compaction.
TEST(DecoderBuffer, LongStreamKeepsOrderAcrossCompaction) {
  Decoder d;
  Pdu pdu;
  DecodeError err;
  ShortMessage m;
  m.destination_addr = "49";
  // With 200 octets of text in each of 2000 PDUs, more than 400,000 octets pass through the one
  // buffer.
  m.short_message = std::string(200, 'z');
  // The sequence number due next. It moves only when a PDU comes out, so a lost, repeated or
  // swapped PDU fails the comparison at once.
  std::uint32_t expected = 0;
  for (std::uint32_t seq = 0; seq < 2000; ++seq) {
    const std::string bytes = Encode(Pdu{cmd::SubmitSm, 0, seq, m});
    // Cut each PDU in two so that a partial PDU is buffered whenever the decoder compacts.
    d.Feed(bytes.data(), 7);
    while (d.Next(pdu, err) == DecodeStatus::Ok) ASSERT_EQ(pdu.sequence_number, expected++);
    // Completes this PDU, but nobody takes it out until the next round has fed 7 octets of its
    // successor. The last one is left for the loop after this one.
    d.Feed(bytes.data() + 7, bytes.size() - 7);
  }
  while (d.Next(pdu, err) == DecodeStatus::Ok) ASSERT_EQ(pdu.sequence_number, expected++);
  // The comparisons above run only for PDUs that came out, so this is what notices a stream that
  // stopped early.
  EXPECT_EQ(expected, 2000u);
  EXPECT_EQ(d.Buffered(), 0u);
}

}  // namespace
}  // namespace tavro::smpp
