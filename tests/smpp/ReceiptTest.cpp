// Delivery receipts in the shapes SMSCs really send, and ids that must match across bases.
#include <gtest/gtest.h>

#include <algorithm>

#include "RawPdu.h"
#include "smpp/Gsm0338.h"
#include "smpp/Receipt.h"
#include "smpp/Text.h"

namespace tavro::smpp {
namespace {

using test::Cstr;

// sub, dlvrd and err are left unset here, yet the expected text carries 001, 001 and 000, so a
// fresh Receipt brings those values itself.
TEST(ReceiptText, BuildWritesTheConventionalText) {
  Receipt r;
  r.id = "3c1f0a";
  r.submit_date = "2612201200";
  r.done_date = "2612201201";
  r.stat = "DELIVRD";
  r.text = "Hello";
  EXPECT_EQ(BuildReceiptText(r),
            "id:3c1f0a sub:001 dlvrd:001 submit date:2612201200 done date:2612201201 stat:DELIVRD err:000 text:Hello");
  // Parsing must give back what building wrote. Comparing with r instead of literals also covers
  // the three fields that were left unset.
  const auto back = ParseReceiptText(BuildReceiptText(r));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, r.id);
  EXPECT_EQ(back->sub, r.sub);
  EXPECT_EQ(back->dlvrd, r.dlvrd);
  EXPECT_EQ(back->submit_date, r.submit_date);
  EXPECT_EQ(back->done_date, r.done_date);
  EXPECT_EQ(back->stat, r.stat);
  EXPECT_EQ(back->err, r.err);
  EXPECT_EQ(back->text, r.text);
}

// One text and the fields expected from it; an empty string means the parsed field must be empty.
// sub, dlvrd and done_date are not compared in this table.
struct ParseCase {
  const char* name;
  const char* text;
  const char* id;
  const char* stat;
  const char* err;
  const char* submitDate;
  const char* doneText;  // the text field
};

// Keys match in either case, while values keep the case they came in ("Stat:delivrd" gives
// "delivrd"). The text field depends on its place: once id and stat have been read, "id:later"
// inside it stays text, but when text comes first, the id and stat behind it end it and are read
// as fields. A change to where the text ends must hold for both cases.
TEST(ReceiptText, ParseIsLenient) {
  const ParseCase cases[] = {
      {"conventional",
       "id:3c1f0a sub:001 dlvrd:001 submit date:2612201200 done date:2612201201 stat:DELIVRD err:000 text:Hello",
       "3c1f0a", "DELIVRD", "000", "2612201200", "Hello"},
      {"other order", "stat:UNDELIV err:012 id:77 submit date:2601010000 text:x", "77", "UNDELIV", "012", "2601010000",
       "x"},
      {"upper-case keys", "ID:0012 SUB:001 DLVRD:000 SUBMIT DATE:2601010000 DONE DATE:2601010001 STAT:EXPIRED ERR:000",
       "0012", "EXPIRED", "000", "2601010000", ""},
      {"mixed-case keys", "Id:9 Stat:delivrd Err:0", "9", "delivrd", "0", "", ""},
      {"long err", "id:1 stat:REJECTD err:0000001234", "1", "REJECTD", "0000001234", "", ""},
      {"only id", "id:abc", "abc", "", "", "", ""},
      {"only stat", "stat:ACCEPTD", "", "ACCEPTD", "", "", ""},
      {"empty value before the next key", "id: stat:DELIVRD", "", "DELIVRD", "", "", ""},
      {"blank after colon", "id: 42 stat: DELIVRD", "42", "DELIVRD", "", "", ""},
      {"text with words that look like keys", "id:5 stat:DELIVRD text:meet me id:later stat:ok", "5", "DELIVRD", "", "",
       "meet me id:later stat:ok"},
      {"text before other keys", "text:hi there id:8 stat:DELIVRD", "8", "DELIVRD", "", "", "hi there"},
      {"underscored dates", "id:1 submit_date:2601010000 done_date:2601010001 stat:DELIVRD", "1", "DELIVRD", "",
       "2601010000", ""},
      {"extra blanks and unknown keys", "  id:1   foo:bar  stat:DELIVRD\r\n", "1", "DELIVRD", "", "", ""},
      {"key inside a word is no key", "xid:1 stat:DELIVRD", "", "DELIVRD", "", "", ""},
      {"first of a repeated key wins", "id:1 id:2 stat:DELIVRD", "1", "DELIVRD", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = ParseReceiptText(c.text);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, c.id);
    EXPECT_EQ(r->stat, c.stat);
    EXPECT_EQ(r->err, c.err);
    EXPECT_EQ(r->submit_date, c.submitDate);
    EXPECT_EQ(r->text, c.doneText);
  }
}

// A fresh Receipt starts with 001, 001 and 000, so the parser must not let those defaults through.
// Otherwise a receipt that says nothing about err would look like one that reported 000.
TEST(ReceiptText, MissingFieldsAreEmptyNotDefaults) {
  const auto r = ParseReceiptText("id:1 stat:DELIVRD");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->sub, "");
  EXPECT_EQ(r->dlvrd, "");
  EXPECT_EQ(r->err, "");
  EXPECT_EQ(r->done_date, "");
}

// One of the two keys is enough, as the "only id" and "only stat" cases above show. A key counts
// as a whole word with its colon, so "identity:1" and a bare "id" are no id.
TEST(ReceiptText, NoIdAndNoStatIsNoReceipt) {
  for (const char* text : {"", "Hello there", "sub:001 dlvrd:001 err:000", "identity:1 status:DELIVRD", "id", "stat"}) {
    EXPECT_FALSE(ParseReceiptText(text)) << text;
  }
}

TEST(ReceiptState, StatAndStateMapBothWays) {
  const std::pair<const char*, std::uint8_t> cases[] = {
      {"ENROUTE", state::Enroute}, {"DELIVRD", state::Delivered},     {"EXPIRED", state::Expired},
      {"DELETED", state::Deleted}, {"UNDELIV", state::Undeliverable}, {"ACCEPTD", state::Accepted},
      {"UNKNOWN", state::Unknown}, {"REJECTD", state::Rejected},
  };
  for (const auto& [stat, st] : cases) {
    EXPECT_EQ(StateFromStat(stat), st) << stat;
    EXPECT_EQ(StatFromState(st), stat);
  }
  // Reading a stat is more forgiving than writing one: "DELIVERED" read and written again becomes
  // "DELIVRD".
  EXPECT_EQ(StateFromStat("delivrd"), state::Delivered);
  EXPECT_EQ(StateFromStat("DELIVERED"), state::Delivered);
  EXPECT_EQ(StateFromStat("UNDELIVERABLE"), state::Undeliverable);
  EXPECT_EQ(StateFromStat("WHATEVER"), state::Unknown);
  EXPECT_EQ(StateFromStat(""), state::Unknown);
  EXPECT_EQ(StatFromState(0), "UNKNOWN");
  EXPECT_EQ(StatFromState(99), "UNKNOWN");
}

ShortMessage ReceiptSm(std::uint8_t esmClass, std::string text) {
  ShortMessage sm;
  sm.esm_class = esmClass;
  sm.short_message = std::move(text);
  return sm;
}

// The TLVs contradict the text on purpose, so the checks show which source won. The ids are one
// number in two bases: 7b in hex is 7 * 16 + 11 = 123.
TEST(ReadReceipt, PrefersTheTlvsOverTheText) {
  ShortMessage sm = ReceiptSm(esm::DeliveryReceipt, "id:123 stat:DELIVRD");
  sm.tlvs.Set(tag::ReceiptedMessageId, Cstr("7b"));
  sm.tlvs.SetU8(tag::MessageState, state::Undeliverable);
  auto info = ReadReceipt(sm);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->id, "7b");
  EXPECT_EQ(info->message_state, state::Undeliverable);
  EXPECT_FALSE(info->intermediate);
  // Both ids are kept apart, since SMSCs often write them in different bases.
  EXPECT_EQ(info->tlv_id, "7b");
  EXPECT_EQ(info->text_id, "123");

  // A state out of range or an empty id in the TLVs does not hide the text.
  sm.tlvs.Set(tag::ReceiptedMessageId, Cstr(""));
  // Setting a tag again replaces its value, so nothing of "7b" or Undeliverable is left. Cstr("")
  // is a single NUL octet: the TLV is present but names no id.
  sm.tlvs.SetU8(tag::MessageState, 0);
  info = ReadReceipt(sm);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->id, "123");
  EXPECT_EQ(info->tlv_id, "");
  EXPECT_EQ(info->message_state, state::Delivered);
}

TEST(ReadReceipt, ReadsTheTextWhenThereAreNoTlvs) {
  const struct {
    const char* name;
    ShortMessage sm;
    // nullopt means no receipt at all, and the two columns after it are then not looked at; an
    // empty string means a receipt whose id could not be read. esm_class makes the difference:
    // "garbage" marked as a receipt is one, a well-formed receipt text in an ordinary message is
    // not.
    std::optional<std::string> id;
    std::uint8_t state;
    bool intermediate;
  } cases[] = {
      {"text only", ReceiptSm(esm::DeliveryReceipt, "id:0042 stat:EXPIRED"), "0042", state::Expired, false},
      {"intermediate", ReceiptSm(esm::IntermediateNotification, "id:9 stat:ENROUTE"), "9", state::Enroute, true},
      {"receipt with mode bits", ReceiptSm(esm::DeliveryReceipt | 0x03, "id:9 stat:ACCEPTD"), "9", state::Accepted,
       false},
      {"receipt without anything readable", ReceiptSm(esm::DeliveryReceipt, "garbage"), "", state::Unknown, false},
      {"ordinary message", ReceiptSm(0, "id:1 stat:DELIVRD"), std::nullopt, 0, false},
      {"SME acknowledgement is no receipt", ReceiptSm(0x08, "id:1 stat:DELIVRD"), std::nullopt, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = ReadReceipt(c.sm);
    // Both sides must agree before either optional is dereferenced: past the continue, info and
    // c.id both hold a value.
    ASSERT_EQ(info.has_value(), c.id.has_value());
    if (!info) continue;
    EXPECT_EQ(info->id, *c.id);
    EXPECT_EQ(info->message_state, c.state);
    EXPECT_EQ(info->intermediate, c.intermediate);
  }
}

// The same message as in PrefersTheTlvsOverTheText, but with the first ReceiptReading member
// false. SMPP 3.3 has no TLVs, so they are ignored entirely and even tlv_id stays empty.
TEST(ReadReceipt, AnSmpp33LinkReadsTheTextAlone) {
  ShortMessage sm = ReceiptSm(esm::DeliveryReceipt, "id:123 stat:DELIVRD");
  sm.tlvs.Set(tag::ReceiptedMessageId, Cstr("7b"));
  sm.tlvs.SetU8(tag::MessageState, state::Undeliverable);
  const auto info = ReadReceipt(sm, ReceiptReading{false});
  ASSERT_TRUE(info);
  EXPECT_EQ(info->id, "123");
  EXPECT_EQ(info->tlv_id, "");
  EXPECT_EQ(info->message_state, state::Delivered);
}

// Packing runs the characters across octet borders: these 48 characters become 48 * 7 / 8 = 42
// octets, and the keys cannot be found until they are unpacked.
TEST(ReadReceipt, APackedReceiptTextIsUnpackedOnAPackedLink) {
  ShortMessage sm = ReceiptSm(esm::DeliveryReceipt, gsm::Pack("id:a00001 sub:001 dlvrd:001 stat:UNDELIV err:000"));
  // Dereferenced without a check because esm_class marks the message as a receipt, so a value
  // comes back even when the text is unreadable.
  EXPECT_EQ(ReadReceipt(sm)->id, "") << "read as it is, it is no receipt text";
  const auto info = ReadReceipt(sm, ReceiptReading{true, DefaultAlphabet::GsmPacked});
  ASSERT_TRUE(info);
  EXPECT_EQ(info->id, "a00001");
  EXPECT_EQ(info->message_state, state::Undeliverable);
  // One that an SMSC of such a link writes in plain ASCII reads as it is.
  const ShortMessage plain = ReceiptSm(esm::DeliveryReceipt, "id:a2 stat:DELIVRD");
  EXPECT_EQ(ReadReceipt(plain, ReceiptReading{true, DefaultAlphabet::GsmPacked})->id, "a2");
}

TEST(ReadReceipt, UcsTwoTextIsDecodedFirst) {
  ShortMessage sm = ReceiptSm(esm::DeliveryReceipt, EncodeText(u"id:ab stat:DELIVRD", true).octets);
  // Must match the octets: in UCS2 each of these letters is a zero octet and then its ASCII octet,
  // so a reader that skipped the decoding would find no key.
  sm.data_coding = coding::Ucs2;
  const auto info = ReadReceipt(sm);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->id, "ab");
  EXPECT_EQ(info->message_state, state::Delivered);
}

TEST(WriteReceipt, WhatIsWrittenReadsBack) {
  for (bool intermediate : {false, true}) {
    ShortMessage sm;
    // The message starts with a flag, a coding and a payload that do not suit a receipt. The
    // esm_class check below is exact, so a UdhIndicator bit left behind fails it.
    sm.esm_class = esm::UdhIndicator;
    sm.data_coding = coding::Ucs2;
    sm.tlvs.Set(tag::MessagePayload, "the original text");
    Receipt r;
    r.id = "3c1f0a";
    r.stat = intermediate ? "ENROUTE" : "DELIVRD";
    // Long enough to force the cut. id and stat stand before the text in the built string, so they
    // survive it.
    r.text = std::string(300, 't');
    WriteReceipt(sm, r, intermediate);

    EXPECT_EQ(sm.esm_class, intermediate ? esm::IntermediateNotification : esm::DeliveryReceipt);
    EXPECT_EQ(sm.tlvs.CString(tag::ReceiptedMessageId), "3c1f0a");
    // CString gives the id without its NUL; the raw value shows the NUL is stored too, 7 octets
    // for 6 characters.
    EXPECT_EQ(sm.tlvs.Find(tag::ReceiptedMessageId)->value, Cstr("3c1f0a"));
    EXPECT_EQ(sm.tlvs.U8(tag::MessageState), intermediate ? state::Enroute : state::Delivered);
    EXPECT_LE(sm.short_message.size(), 254u);
    const auto info = ReadReceipt(sm);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->id, "3c1f0a");
    EXPECT_EQ(info->intermediate, intermediate);
    // ReadReceipt prefers the TLVs, so the text is parsed on its own here. The old payload has
    // neither id nor stat: if MessageOctets returned it, the parse would fail.
    const auto text = ParseReceiptText(MessageOctets(sm));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->stat, r.stat);
  }
}

// short_message holds 254 octets: the text is cut there, never one octet early or late.
TEST(WriteReceipt, TextIsCutAtTheShortMessageLimit) {
  Receipt r;
  r.id = "3c1f0a";
  r.submit_date = "2612201200";
  r.done_date = "2612201201";
  r.stat = "DELIVRD";
  // With r.text empty the string still ends in "text:" and has 98 octets. A total of 254 therefore
  // takes 156 fill octets and is kept whole; 255 takes 157 and loses one.
  const std::size_t withoutText = BuildReceiptText(r).size();
  for (std::size_t total : {withoutText, std::size_t{253}, std::size_t{254}, std::size_t{255}, std::size_t{400}}) {
    SCOPED_TRACE(total);
    r.text = std::string(total - withoutText, 'x');
    const std::string full = BuildReceiptText(r);
    ASSERT_EQ(full.size(), total);
    ShortMessage sm;
    WriteReceipt(sm, r, false);
    EXPECT_EQ(sm.short_message, full.substr(0, 254));
  }
}

// The engine writes receipts into messages it reuses: a second receipt replaces the first one's
// text and TLVs in place and leaves other TLVs alone.
TEST(WriteReceipt, RewritingReplacesTheEarlierReceipt) {
  ShortMessage sm;
  sm.tlvs.SetU16(tag::SarMsgRefNum, 7);
  Receipt first;
  // Longer than the second receipt in both id and text, so a remainder of the first would show.
  first.id = std::string(40, 'a');
  first.stat = "UNDELIV";
  first.text = std::string(100, 'l');
  WriteReceipt(sm, first, false);
  Receipt second;
  second.id = "b";
  second.stat = "enroute";
  WriteReceipt(sm, second, true);

  EXPECT_EQ(sm.short_message, BuildReceiptText(second));
  // The foreign TLV plus id and state; appending instead of replacing would give five.
  ASSERT_EQ(sm.tlvs.items.size(), 3u);
  EXPECT_EQ(sm.tlvs.items[0].tag, tag::SarMsgRefNum);
  EXPECT_EQ(sm.tlvs.items[1], (Tlv{tag::ReceiptedMessageId, Cstr("b")}));
  EXPECT_EQ(sm.tlvs.items[2], (Tlv{tag::MessageState, std::string(1, static_cast<char>(state::Enroute))}));
  EXPECT_EQ(sm.esm_class, esm::IntermediateNotification);
}

// Two ids count as the same when they share a key. An id without keys meets nothing, not even
// itself, which is why {"", ""} stands among the different pairs below.
bool KeysMeet(std::string_view a, std::string_view b) {
  const auto ka = MessageIdKeys(a);
  const auto kb = MessageIdKeys(b);
  return std::any_of(ka.begin(), ka.end(),
                     [&](const std::string& k) { return std::find(kb.begin(), kb.end(), k) != kb.end(); });
}

// 0x3c1f0a is 3940106, so each spelling yields the other as a key. ffffffffffffffff is the largest
// value 64 bits hold and guards the upper edge of the conversion.
TEST(MessageIdKeys, SameIdInAnotherFormMatches) {
  const std::pair<const char*, const char*> same[] = {
      {"3c1f0a", "3940106"},     // hex in submit_sm_resp, decimal in the receipt
      {"3940106", "3c1f0a"},     // and the other way round
      {"3C1F0A", "3c1f0a"},      // case
      {"003c1f0a", "3c1f0a"},    // leading zeros
      {"0003940106", "3c1f0a"},  // leading zeros and another base
      {"12345", "12345"},       {"00000", "0"}, {"ffffffffffffffff", "18446744073709551615"},
      {"msg-id_7", "MSG-ID_7"},  // neither base: compared as text
  };
  for (const auto& [a, b] : same) EXPECT_TRUE(KeysMeet(a, b)) << a << " vs " << b;

  // Neighbours must stay apart in each form: "10" gives 10, 16 and a, while "11" gives 11, 17 and
  // b.
  const std::pair<const char*, const char*> different[] = {
      {"3c1f0a", "3c1f0b"}, {"10", "11"}, {"msg-id_7", "msg-id_8"}, {"", ""}, {"1", ""},
  };
  for (const auto& [a, b] : different) EXPECT_FALSE(KeysMeet(a, b)) << a << " vs " << b;
}

TEST(MessageIdKeys, KeysAreNormalisedAndUnique) {
  EXPECT_EQ(MessageIdKeys("00AB"), (std::vector<std::string>{"ab", "171"}));
  // First the text without leading zeros, then the digits read as hex and written in decimal (0x10
  // is 16), then read as decimal and written in hex (10 is a). "00AB" gets no third key because it
  // is no decimal number.
  EXPECT_EQ(MessageIdKeys("0010"), (std::vector<std::string>{"10", "16", "a"}));
  // All three forms are "0" here, and duplicates are dropped.
  EXPECT_EQ(MessageIdKeys("0"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(MessageIdKeys(" 7 "), (std::vector<std::string>{"7"}));
  EXPECT_TRUE(MessageIdKeys("").empty());
  // Too long for 64 bits: only the text form.
  EXPECT_EQ(MessageIdKeys("123456789012345678901234567890").size(), 1u);
}

}  // namespace
}  // namespace tavro::smpp
