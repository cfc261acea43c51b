// Writes the seed corpus of every fuzz target: fuzz_make_corpus <corpus-dir>. Seeds are small
// and each shows one shape the code must handle, valid or not.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "smpp/Codec.h"
#include "smpp/Receipt.h"
#include "smpp/Text.h"

namespace {

using namespace tavro::smpp;
namespace fs = std::filesystem;

using Seeds = std::vector<std::pair<std::string, std::string>>;

// Takes ints rather than chars because octets above 0x7F, such as 255, would be a narrowing error
// in a braced list of signed chars. The cast keeps the low eight bits.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// The length comes from the array type, so NULs inside the literal survive, and N - 1 drops the
// terminator. S("\0\0\0") gives three octets, where a plain std::string conversion would give
// none.
template <std::size_t N>
std::string S(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

// The terminator becomes part of the data, as SMPP's C-octet strings need: an empty field, Z(""),
// still takes one octet.
std::string Z(std::string_view s) { return std::string(s) + '\0'; }

// High octet first, the order of SMPP integers: 16 gives 00 00 00 10.
std::string U32(std::uint32_t v) {
  return B({static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF),
            static_cast<int>(v & 0xFF)});
}

// Builds the header by hand, so the length field can contradict the body. A negative length means
// the true one, 16 header octets plus the body: "CMT" gives 19. The parameter is 64 bits wide so
// that 0xFFFFFFFF still counts as a given length.
std::string Raw(std::uint32_t id, std::uint32_t status, std::uint32_t seq, const std::string& body,
                std::int64_t length = -1) {
  return U32(length < 0 ? static_cast<std::uint32_t>(16 + body.size()) : static_cast<std::uint32_t>(length)) + U32(id) +
         U32(status) + U32(seq) + body;
}

// The arguments go in as they are: addresses and service type must bring their own NUL, and
// smLenAndText its own length octet. That lets a seed break one field while the rest of the body
// stays in order.
std::string SmBody(const std::string& src, const std::string& dst, const std::string& smLenAndText,
                   const std::string& tlvs = "", const std::string& serviceType = Z("")) {
  return serviceType + B({1, 1}) + src + B({1, 1}) + dst + B({0, 0, 0}) + Z("") + Z("") + B({1, 0, 0, 0}) +
         smLenAndText + tlvs;
}

// Coding and octets come from one EncodeText call, so they always agree. The text is not split
// here; a caller that needs other octets replaces short_message afterwards.
ShortMessage Sm(const std::string& src, const std::string& dst, const std::u16string& text) {
  ShortMessage m;
  SetAddresses(m, ToWireAddress(src), ToWireAddress(dst));
  const EncodedText e = EncodeText(text);
  m.data_coding = e.data_coding;
  m.short_message = e.octets;
  m.registered_delivery = 1;
  return m;
}

Seeds PduSeeds() {
  // The order matters: the stream seeds hold the PDUs in this sequence, and index 6 is picked out
  // below for the truncated seeds.
  std::vector<std::pair<std::string, Pdu>> pdus;
  pdus.push_back({"bind_transceiver", MakeBind(cmd::BindTransceiver, 1, Bind{"admin", "wkv570", "", 0x34, 0, 0, ""})});
  pdus.push_back({"bind_transmitter", MakeBind(cmd::BindTransmitter, 2, Bind{"u", "p", "SMPP", 0x34, 1, 1, "^49"})});
  // 15, 8, 12 and 40 characters are the longest values the four text fields can hold once each NUL
  // is counted.
  pdus.push_back({"bind_receiver_max", MakeBind(cmd::BindReceiver, 3,
                                                Bind{std::string(15, 'u'), std::string(8, 'p'), std::string(12, 't'),
                                                     0x34, 5, 0, std::string(40, 'r')})});
  BindResp br{"tavro-engine", {}};
  br.tlvs.SetU8(tag::ScInterfaceVersion, 0x34);
  pdus.push_back({"bind_transceiver_resp", Pdu{cmd::BindTransceiverResp, 0, 1, br}});
  pdus.push_back({"bind_transmitter_resp", Pdu{cmd::BindTransmitterResp, 0, 2, BindResp{"smsc", {}}}});
  pdus.push_back({"bind_receiver_resp_refused", Pdu{cmd::BindReceiverResp, status::RINVPASWD, 3, BindResp{}}});
  // €, { and } lie in the GSM extension table and take two septets each, so these 13 characters
  // make 16 septets.
  pdus.push_back({"submit_sm_gsm", Pdu{cmd::SubmitSm, 0, 10, Sm("Shop", "+4915112345678", u"Hello €5 {ok}")}});
  // The GSM alphabet has the capital Ç but not the small one, so this text needs another coding.
  // The next seed leaves Latin-1 too, and its last character needs a surrogate pair.
  pdus.push_back({"submit_sm_latin1", Pdu{cmd::SubmitSm, 0, 11, Sm("+491", "+492", u"ça va")}});
  pdus.push_back({"submit_sm_ucs2", Pdu{cmd::SubmitSm, 0, 12, Sm("+491", "+492", u"Привет \U0001F600")}});
  {
    // 170 characters exceed the 160 of a single GSM message, so there is a real first part to
    // take. The UDH indicator must be set with it, or its header octets would count as text.
    const auto parts = SplitIntoParts(EncodeText(std::u16string(170, u'a')), 0x42);
    ShortMessage m = Sm("+491", "+492", u"");
    m.esm_class = esm::UdhIndicator;
    m.short_message = parts[0];
    pdus.push_back({"submit_sm_udh_part", Pdu{cmd::SubmitSm, 0, 13, m}});
  }
  {
    // Segment 1 of 2 with reference 7, told by TLVs alone: no UDH indicator is set. The two
    // unknown tags cover a value and a zero-length value.
    ShortMessage m = Sm("+491", "+492", u"part");
    m.tlvs.SetU16(tag::SarMsgRefNum, 7);
    m.tlvs.SetU8(tag::SarTotalSegments, 2);
    m.tlvs.SetU8(tag::SarSegmentSeqnum, 1);
    m.tlvs.items.push_back(Tlv{0x1401, "vendor"});
    m.tlvs.items.push_back(Tlv{0x1402, ""});
    pdus.push_back({"submit_sm_sar_and_unknown_tlvs", Pdu{cmd::SubmitSm, 0, 14, m}});
  }
  {
    // Each text field is one octet short of its limit, which leaves room for the NUL. The 254
    // octets of text run from 0 to 253, so a reader that stops at a NUL would lose them.
    ShortMessage m;
    m.service_type = "12345";
    m.source_addr = std::string(20, '1');
    m.destination_addr = std::string(20, '2');
    m.schedule_delivery_time = "261220120000000+";
    m.validity_period = "000001000000000R";
    for (int i = 0; i < 254; ++i) m.short_message.push_back(static_cast<char>(i));
    pdus.push_back({"submit_sm_max_fields", Pdu{cmd::SubmitSm, 0, 15, m}});
  }
  {
    // short_message stays empty because the text travels in the TLV, whose 600 octets would not
    // fit a one-octet length.
    ShortMessage m = Sm("+491", "+492", u"");
    m.tlvs.Set(tag::MessagePayload, std::string(600, 'p'));
    pdus.push_back({"submit_sm_message_payload", Pdu{cmd::SubmitSm, 0, 16, m}});
  }
  {
    // The addresses are swapped against submit_sm_gsm, since a receipt travels back to the sender.
    // Its sequence number, 0x7FFFFFFF, is the highest SMPP allows.
    ShortMessage m = Sm("+4915112345678", "Shop", u"");
    Receipt r;
    r.id = "3c1f0a";
    r.submit_date = "2612201200";
    r.done_date = "2612201201";
    r.stat = "DELIVRD";
    r.text = "Hello";
    WriteReceipt(m, r, false);
    m.tlvs.items.push_back(Tlv{tag::NetworkErrorCode, B({3, 0, 0})});
    pdus.push_back({"deliver_sm_receipt", Pdu{cmd::DeliverSm, 0, 0x7FFFFFFF, m}});
  }
  pdus.push_back({"deliver_sm_incoming", Pdu{cmd::DeliverSm, 0, 5, Sm("+4915112345678", "+19995550101", u"Hi there")}});
  pdus.push_back({"submit_sm_resp", MakeSubmitResp(10, 0, "3c1f0a")});
  pdus.push_back({"submit_sm_resp_throttled", MakeSubmitResp(11, status::RTHROTTLED, "")});
  pdus.push_back({"deliver_sm_resp", Pdu{cmd::DeliverSmResp, 0, 5, SmResp{}}});
  pdus.push_back({"enquire_link", MakeEnquireLink(20)});
  pdus.push_back({"enquire_link_resp", Pdu{cmd::EnquireLinkResp, 0, 20, Empty{}}});
  pdus.push_back({"unbind", MakeUnbind(21)});
  pdus.push_back({"unbind_resp", Pdu{cmd::UnbindResp, 0, 21, Empty{}}});
  pdus.push_back({"generic_nack", MakeGenericNack(22, status::RINVCMDID)});

  Seeds seeds;
  // Gathers the PDUs back to back for the stream seeds. Every seed of this set starts with one
  // extra octet that belongs to no PDU; in the stream seeds it matches the chunk size in the name,
  // so 0x3F goes with 63.
  std::string session;
  for (const auto& [name, pdu] : pdus) {
    seeds.push_back({name, std::string(1, '\0') + Encode(pdu)});
    Encode(pdu, session);
  }
  seeds.push_back({"stream_whole", std::string(1, '\0') + session});
  seeds.push_back({"stream_byte_by_byte", std::string(1, '\x01') + session});
  seeds.push_back({"stream_chunks_7", std::string(1, '\x07') + session});
  seeds.push_back({"stream_chunks_63", std::string(1, '\x3F') + session});

  const std::string submit = Encode(pdus[6].second);
  // Half of the PDU still holds the whole header, whose length promises more than follows. The
  // next seed stops inside the header, after 10 of its 16 octets.
  seeds.push_back({"truncated_submit", std::string(1, '\x05') + submit.substr(0, submit.size() / 2)});
  seeds.push_back({"truncated_header", std::string(1, '\0') + submit.substr(0, 10)});
  // A length below 16 cannot even cover the header. 0 and 15 mark both ends of that range; the
  // seeds after them go to the other extreme.
  seeds.push_back({"length_zero", std::string(1, '\0') + Raw(cmd::SubmitSm, 0, 1, "", 0)});
  seeds.push_back({"length_15", std::string(1, '\0') + Raw(cmd::EnquireLink, 0, 1, "", 15)});
  seeds.push_back({"length_huge", std::string(1, '\0') + Raw(cmd::SubmitSm, 0, 1, "", 0xFFFFFFFF)});
  seeds.push_back({"length_above_limit", std::string(1, '\0') + Raw(cmd::SubmitSm, 0, 1, "", kDefaultMaxPduSize + 1)});
  seeds.push_back({"small_limit", std::string(1, '\x90') + session});
  // The header announces 400 octets but only 19 are there, so the PDU stays incomplete to the end
  // of the input.
  seeds.push_back({"length_longer_than_data", std::string(1, '\x03') + Raw(cmd::SubmitSm, 0, 1, "abc", 400)});

  const std::string good = Encode(MakeEnquireLink(99));
  // The limits are passed by one: 6 characters of service type, 21 of address, 16 of system_id, 65
  // of message id. Other bodies end too early, as the TLV that announces 9 octets and has 1. Every
  // header length is true, so the end of each PDU can still be found.
  const std::pair<const char*, std::string> bad[] = {
      {"bad_no_nul", Raw(cmd::SubmitSm, 0, 1, "CMT")},
      {"bad_service_type_long", Raw(cmd::SubmitSm, 0, 1, SmBody(Z("1"), Z("2"), B({0}), "", Z("ABCDEF")))},
      {"bad_source_long", Raw(cmd::SubmitSm, 0, 1, SmBody(Z(std::string(21, '1')), Z("2"), B({0})))},
      {"bad_dest_long", Raw(cmd::DeliverSm, 0, 1, SmBody(Z("1"), Z(std::string(21, '2')), B({0})))},
      {"bad_sm_length_beyond", Raw(cmd::SubmitSm, 0, 1, SmBody(Z("1"), Z("2"), B({40}) + "short"))},
      {"bad_sm_length_255", Raw(cmd::SubmitSm, 0, 1, SmBody(Z("1"), Z("2"), B({255}) + std::string(255, 'x')))},
      {"bad_tlv_header_cut", Raw(cmd::SubmitSm, 0, 1, SmBody(Z("1"), Z("2"), B({0}), B({0x04, 0x24, 0x00})))},
      {"bad_tlv_value_cut", Raw(cmd::SubmitSm, 0, 1, SmBody(Z("1"), Z("2"), B({0}), B({0x04, 0x24, 0x00, 0x09, 'a'})))},
      {"bad_bind_system_id_long",
       Raw(cmd::BindTransceiver, 0, 1, Z(std::string(16, 'u')) + Z("p") + Z("") + B({0x34, 0, 0}) + Z(""))},
      {"bad_bind_empty", Raw(cmd::BindTransceiver, 0, 1, "")},
      {"bad_submit_resp_empty_ok", Raw(cmd::SubmitSmResp, 0, 1, "")},
      {"bad_submit_resp_id_long", Raw(cmd::SubmitSmResp, 0, 1, Z(std::string(65, 'f')))},
      {"unknown_command_with_body", Raw(0x00000103, 0, 1, "data_sm body")},
      {"unknown_response", Raw(0x80000021, 0, 1, Z("x"))},
      {"enquire_link_stray_octets", Raw(cmd::EnquireLink, 0, 1, "xy")},
  };
  // A well-formed enquire_link follows each one, so the input also exercises what happens at the
  // next PDU boundary.
  for (const auto& [name, bytes] : bad) seeds.push_back({name, std::string(1, '\x02') + bytes + good});
  return seeds;
}

Seeds ReceiptSeeds() {
  // The first three share one ID in different spellings: decimal 3940106 is hex 3c1f0a. max_hex_id
  // just fills 64 bits, and huge_decimal_id does not fit them.
  const std::pair<const char*, const char*> texts[] = {
      {"conventional",
       "id:3c1f0a sub:001 dlvrd:001 submit date:2612201200 done date:2612201201 stat:DELIVRD err:000 text:Hello"},
      {"decimal_id",
       "id:3940106 sub:001 dlvrd:001 submit date:2612201200 done date:2612201201 stat:DELIVRD err:000 text:"},
      {"leading_zeros",
       "id:0000003c1f0a sub:001 dlvrd:000 submit date:2612201200 done date:2612201300 stat:UNDELIV err:012 text:x"},
      {"other_order", "stat:EXPIRED err:000 id:77 submit date:2601010000 done date:2601020000 text:old"},
      {"upper_keys",
       "ID:12 SUB:001 DLVRD:001 SUBMIT DATE:2601010000 DONE DATE:2601010001 STAT:DELIVRD ERR:000 TEXT:HI"},
      {"mixed_keys", "Id:9 Stat:delivrd Err:0"},
      {"long_err", "id:1 stat:REJECTD err:0000001234567"},
      {"only_id", "id:abc"},
      {"only_stat", "stat:ACCEPTD"},
      {"empty_values", "id: sub: dlvrd: submit date: done date: stat: err: text:"},
      {"blank_after_colon", "id: 42 stat: DELIVRD"},
      {"text_with_keys", "id:5 stat:DELIVRD text:meet me id:later stat:ok"},
      {"text_first", "text:hi there id:8 stat:DELIVRD"},
      {"underscored_dates", "id:1 submit_date:2601010000 done_date:2601010001 stat:DELIVRD"},
      {"unknown_keys", "  id:1   foo:bar  stat:DELIVRD\r\n"},
      {"key_inside_word", "xid:1 stat:DELIVRD"},
      {"repeated_key", "id:1 id:2 stat:ENROUTE stat:DELIVRD"},
      {"spelled_out_state", "id:1 stat:DELIVERED"},
      {"no_receipt", "Hello, this is an ordinary message"},
      {"uuid_id", "id:550e8400-e29b-41d4-a716-446655440000 stat:DELIVRD err:000"},
      {"huge_decimal_id", "id:123456789012345678901234567890 stat:DELIVRD"},
      {"max_hex_id", "id:ffffffffffffffff stat:DELIVRD"},
      {"tabs", "id:\t7\tstat:\tDELIVRD"},
      {"colons_only", ":::: id:: stat::"},
  };
  Seeds seeds;
  for (const auto& [name, text] : texts) seeds.push_back({name, text});
  // Forcing UCS2 doubles these 18 characters to 36 octets, so the keys no longer appear as plain
  // ASCII runs.
  seeds.push_back({"ucs2_receipt", EncodeText(u"id:ab stat:DELIVRD", true).octets});
  // Without S the text would end at "id:1".
  seeds.push_back({"nul_inside", S("id:1\0 stat:DELIVRD")});
  return seeds;
}

Seeds GsmSeeds() {
  // The fuzz target reads each input twice, as septets and as 16-bit units with the high octet
  // first. The seeds named utf16 are meant for the second reading.
  Seeds seeds;
  std::string all;
  // In this order the escape, 0x1B, is followed by 0x1C, which has no entry in the extension
  // table.
  for (int s = 0; s < 128; ++s) all.push_back(static_cast<char>(s));
  seeds.push_back({"all_septets", all});
  seeds.push_back({"hello", "Hello world"});
  // The escape before each of the ten extension codes; utf16_extension below holds the same ten
  // characters as text.
  seeds.push_back({"extension", S("\x1B\x0A\x1B\x14\x1B\x28\x1B\x29\x1B\x2F\x1B\x3C\x1B\x3D\x1B\x3E\x1B\x40\x1B\x65")});
  // The literal is split because "\x1BA" would be read as a single hex escape.
  seeds.push_back({"unknown_escape", S("\x1B"
                                       "A\x1B\x1B")});
  seeds.push_back({"lone_escape_at_end", S("abc\x1B")});
  // Octets above 0x7F are no septets. Their low seven bits include an escape, 0x9B giving 0x1B,
  // right before the code of €.
  seeds.push_back({"high_bit", S("\xC1\x80\x9B\x65\xFF")});
  // Septet 0 is '@' in this alphabet, so the NULs are text and not an end.
  seeds.push_back({"at_signs", S("\0\0\0")});
  seeds.push_back({"utf16_ascii", EncodeText(u"Hello", true).octets});
  seeds.push_back({"utf16_gsm_specials", EncodeText(u"@£$¥èéùìòÇØøÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉÄÖÑÜ§¿äöñüà", true).octets});
  seeds.push_back({"utf16_extension", EncodeText(u"\f^{}\\[~]|€", true).octets});
  seeds.push_back({"utf16_not_gsm", EncodeText(u"çЖ`\u00A0", true).octets});
  // A complete surrogate pair, then a high surrogate with nothing after it.
  seeds.push_back({"utf16_surrogates", EncodeText(u"a\U0001F600b\xD800", true).octets});
  return seeds;
}

// flags (1 force UCS2, 2 16-bit reference, 4 text as octets), reference, text.
std::string PartsSeed(int flags, int ref, const std::string& textBytes) {
  // The reference takes two octets, high one first, even when the flags do not ask for 16 bits, so
  // the text starts at offset 3 in every seed.
  return B({flags, (ref >> 8) & 0xFF, ref & 0xFF}) + textBytes;
}

// The forced form gives 16-bit units even to text that would fit GSM, such as the run of 'a' in
// gsm_escape_at_153.
std::string Ucs2(const std::u16string& text) { return EncodeText(text, true).octets; }

Seeds PartsSeeds() {
  Seeds seeds;
  // 160 septets fit one message. One more forces a split, and the header then leaves 153 a part,
  // or 152 with a 16-bit reference: 153 + 8 against 152 + 9.
  seeds.push_back({"gsm_160", PartsSeed(4, 1, std::string(160, 'a'))});
  seeds.push_back({"gsm_161", PartsSeed(4, 2, std::string(161, 'a'))});
  seeds.push_back({"gsm_161_ref16", PartsSeed(6, 0x1234, std::string(161, 'a'))});
  // The two septets of € are numbers 153 and 154, so a cut after 153 would part the escape from
  // its code.
  seeds.push_back(
      {"gsm_escape_at_153", PartsSeed(0, 3, Ucs2(std::u16string(152, u'a') + u"€" + std::u16string(10, u'b')))});
  // 140 octets fit one message and 134 fit a part beside a 6-octet header. So 141 needs two parts,
  // and 269, which is 2 * 134 + 1, needs three.
  seeds.push_back({"latin1_140", PartsSeed(4, 4, std::string(140, '\xE7'))});
  seeds.push_back({"latin1_141", PartsSeed(4, 5, std::string(141, '\xE7'))});
  seeds.push_back({"latin1_269", PartsSeed(4, 6, std::string(269, '\xE7'))});
  // 70 units fit one message. A part holds 67, or 66 beside the longer header of a 16-bit
  // reference.
  seeds.push_back({"ucs2_70", PartsSeed(0, 7, Ucs2(std::u16string(70, u'Ж')))});
  seeds.push_back({"ucs2_71", PartsSeed(0, 8, Ucs2(std::u16string(71, u'Ж')))});
  seeds.push_back({"ucs2_71_ref16", PartsSeed(2, 0xFFFF, Ucs2(std::u16string(71, u'Ж')))});
  // The pair takes units 67 and 68, so a cut after 67 would split it.
  seeds.push_back({"surrogate_at_boundary",
                   PartsSeed(0, 9, Ucs2(std::u16string(66, u'Ж') + u"\U0001F600" + std::u16string(10, u'Ж')))});
  // The first two surrogates still form a pair; only the last is unpaired. With 69 units the text
  // fits one message.
  seeds.push_back({"lone_surrogates", PartsSeed(0, 10, Ucs2(std::u16string(66, u'Ж') + u"\xD83D" + u"\xDE00\xDE00"))});
  seeds.push_back({"forced_ucs2_ascii", PartsSeed(1, 11, std::string(200, 'x'))});
  seeds.push_back({"empty", PartsSeed(0, 0, "")});
  // The first octet counts the header octets after it: 5 here, 6 with a 16-bit reference.
  // udh_malformed claims 9 and has 3.
  seeds.push_back({"udh_concat8", PartsSeed(4, 0, B({0x05, 0x00, 0x03, 0x2A, 0x02, 0x01}) + "text")});
  seeds.push_back({"udh_concat16", PartsSeed(4, 0, B({0x06, 0x08, 0x04, 0x12, 0x34, 0x02, 0x02}) + "text")});
  seeds.push_back({"udh_malformed", PartsSeed(4, 0, B({0x09, 0x00, 0x03, 0x01}))});
  seeds.push_back(
      {"udh_other_element", PartsSeed(4, 0, B({0x08, 0x24, 0x01, 0x01, 0x00, 0x03, 0x07, 0x02, 0x01}) + "x")});
  return seeds;
}

Seeds EnvelopeSeeds() {
  // Spelled out in the element order of AppendEnvelopeText, with the defaults of a new TEnvelope.
  // It does not follow the constants, so a change to them must be repeated here.
  const std::string fresh =
      "<Envelope><Filename></Filename><MessageType>SMS:TEXT</MessageType><Owner>admin</Owner><Id>5208734</Id>"
      "<CallbackId>5208734</CallbackId><CreationDate>0</CreationDate><Originator></Originator><Recepient></Recepient>"
      "<Subject></Subject><RetryCount>6</RetryCount><History></History><Status>idle</Status><Operator></Operator>"
      "<Message></Message></Envelope>";
  // Replaces what lies between the first opening tag and the next closing one. The tag must exist
  // in s, because a failed find is not checked. value goes in unescaped; an empty s means fresh,
  // and passing the result of another call combines two changes.
  auto with = [&fresh](const std::string& tag, const std::string& value, std::string s = {}) {
    if (s.empty()) s = fresh;
    const std::string open = "<" + tag + ">";
    const std::size_t p = s.find(open) + open.size();
    const std::size_t q = s.find("</" + tag + ">", p);
    return s.replace(p, q - p, value);
  };
  Seeds seeds;
  seeds.push_back({"fresh", fresh});
  seeds.push_back({"escaped", with("Owner", "R&amp;D&apos;s")});
  seeds.push_back({"message_lt", with("Message", "1 &lt; 2")});
  // FromXML reads up to "</Id>", so the Id becomes "<&>". The round-trip check passes over such an
  // envelope, since ToXML writes Id without escaping.
  seeds.push_back({"raw_specials_in_id", with("Id", "<&>")});
  seeds.push_back({"ucs2_message", with("Message", "_UCS2_006103A9", with("MessageType", "SMS:TEXT:UCS2"))});
  seeds.push_back({"delivery_report", with("MessageType", "DELIVERYREPORT")});
  // Every value comes out empty, and an empty RetryCount raises EConvertError.
  seeds.push_back({"empty_envelope", "<Envelope></Envelope>"});
  seeds.push_back({"retry_blanks", with("RetryCount", "   12")});
  seeds.push_back({"retry_trailing_letter", with("RetryCount", "12a")});
  // Eight hex digits are taken as a bit pattern, so this gives -1.
  seeds.push_back({"retry_hex_dollar", with("RetryCount", "$FFFFFFFF")});
  seeds.push_back({"retry_hex_0x", with("RetryCount", "0x7fffffff")});
  // One above the largest positive value, so it is refused; the same digits with a minus sign, in
  // the next seed, are accepted.
  seeds.push_back({"retry_overflow", with("RetryCount", "2147483648")});
  seeds.push_back({"retry_negative", with("RetryCount", "-2147483648")});
  seeds.push_back({"retry_sign_only", with("RetryCount", "-")});
  seeds.push_back({"duplicate_tags", "<Id>1</Id><Id>2</Id><RetryCount>1</RetryCount>"});
  // Without an opening tag the reader skips the name's length plus one, three characters for Id,
  // and finds "42". In the next seed that skip swallows the '<' of the closing tag, so the value
  // is empty.
  seeds.push_back({"no_opening_tag", "abc42</Id>"});
  seeds.push_back({"closing_in_skipped", "ab</Id>"});
  seeds.push_back({"no_closing_tag", "<Id>42"});
  // The envelope target takes the text before '|' as the tag name to extract, here Operator.
  seeds.push_back({"named_tag", "Operator|<Operator>Vodafone</Operator>"});
  seeds.push_back({"line_breaks", with("Message", "line1\r\nline2")});
  return seeds;
}

Seeds MessageTextSeeds() {
  // Some literals are split so that a hex escape does not absorb the digits or the 'a' after it.
  // D83DDE00 is one character written as a surrogate pair. utf16_pairs begins with a NUL and needs
  // S to keep its content.
  return {
      {"ucs2_a_omega", "_UCS2_006103A9"},
      {"plain", "abc"},
      {"lower_hex", "_UCS2_00e9"},
      {"one_trailing_digit", "_UCS2_00410"},
      {"two_trailing_digits", "_UCS2_004100"},
      {"marker_only", "_UCS2_"},
      {"section_marker",
       "\xA7UCS2\xA7"
       "0041"},
      {"marker_inside", "x_UCS2_0041"},
      {"latin1", "caf\xE9 \x80\x81\x8D"},
      {"surrogates", "_UCS2_D83DDE00"},
      {"non_hex", "_UCS2_GGGG zz!"},
      {"short", "ab"},
      {"utf16_pairs", S("\x00"
                        "a\x03\xA9\xD8\x3D\xDE\x00")},
  };
}

// Names become file names, so they must be unique within a set or the later seed overwrites the
// earlier. Old files under other names stay in the directory. A directory that cannot be created
// throws instead of returning false.
bool Write(const fs::path& dir, const Seeds& seeds) {
  fs::create_directories(dir);
  for (const auto& [name, bytes] : seeds) {
    // Binary mode keeps line breaks such as "\r\n" as they are on every platform.
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", (dir / name).c_str());
      return false;
    }
  }
  std::printf("%s: %zu seeds\n", dir.c_str(), seeds.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus-dir>\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  // The && chain stops at the first set that fails; sets written before it stay on disk.
  const bool ok = Write(root / "pdu_decoder", PduSeeds()) && Write(root / "receipt", ReceiptSeeds()) &&
                  Write(root / "gsm0338", GsmSeeds()) && Write(root / "text_parts", PartsSeeds()) &&
                  Write(root / "envelope", EnvelopeSeeds()) && Write(root / "message_text", MessageTextSeeds());
  return ok ? 0 : 1;
}
