// Long text in parts: where the splitter cuts, reading parts back from UDH or SAR TLVs, and
// joining them in any order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "RawPdu.h"
#include "smpp/Gsm0338.h"
#include "smpp/Text.h"

namespace tavro::smpp {
namespace {

using test::Bytes;
using test::S;

// Checks long messages from both ends: text is encoded and split, the parts are read back with
// ReadPart and joined, and Reassembler collects parts that arrive mixed up, twice or not at all. A
// part is identified by reference, total and a sequence number that starts at 1. The splitting
// tests join parts in order through JoinBack, while the reassembly tests feed made-up positions
// and payloads directly. Time is passed in as a value, so expiry is tested without waiting.
std::u16string Repeat(std::u16string_view s, std::size_t n) {
  std::u16string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The octets must already begin with the header; this just sets the flag that makes ReadPart look
// for one.
ShortMessage WithUdh(std::string octets) {
  ShortMessage sm;
  sm.esm_class = esm::UdhIndicator;
  sm.short_message = std::move(octets);
  return sm;
}

// Reads every part back and joins them; fails the test when a part is not one.
std::string JoinBack(const std::vector<std::string>& parts, std::uint16_t reference) {
  std::string whole;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string payload;
    const auto info = ReadPart(WithUdh(parts[i]), payload);
    EXPECT_TRUE(info.has_value());
    // Reading on would dereference an empty optional. The empty result also makes the caller's
    // comparison fail.
    if (!info) return {};
    EXPECT_EQ(info->reference, reference);
    EXPECT_EQ(info->total, parts.size());
    EXPECT_EQ(info->seq, i + 1);
    whole += payload;
  }
  return whole;
}

struct SplitCase {
  const char* name;
  std::u16string text;
  bool forceUcs2;
  bool ref16;
  std::vector<std::size_t> payloadSizes;  // text octets per part; one entry: no UDH at all
};

TEST(SplitIntoParts, CutsAtTheRightPlace) {
  const SplitCase cases[] = {
      {"160 GSM in one", Repeat(u"a", 160), false, false, {160}},
      {"161 GSM in two", Repeat(u"a", 161), false, false, {153, 8}},
      {"GSM extension chars count two", Repeat(u"€", 80), false, false, {160}},
      {"81 euro signs need two parts", Repeat(u"€", 81), false, false, {152, 10}},
      {"escape pair at septet 153 moves on", Repeat(u"a", 152) + u"€" + Repeat(u"b", 10), false, false, {152, 12}},
      {"escape pair ending at 153 stays", Repeat(u"a", 151) + u"€" + Repeat(u"b", 10), false, false, {153, 10}},
      {"GSM with 16-bit reference", Repeat(u"a", 161), false, true, {152, 9}},
      {"70 UCS2 in one", Repeat(u"Ж", 70), false, false, {140}},
      {"71 UCS2 in two", Repeat(u"Ж", 71), false, false, {134, 8}},
      {"UCS2 with 16-bit reference", Repeat(u"Ж", 71), false, true, {132, 10}},
      {"surrogate pair at the boundary moves on",
       Repeat(u"Ж", 66) + u"\U0001F600" + Repeat(u"Ж", 10),
       false,
       false,
       {132, 24}},
      {"surrogate pair before the boundary stays",
       Repeat(u"Ж", 65) + u"\U0001F600" + Repeat(u"Ж", 10),
       false,
       false,
       {134, 20}},
      {"140 Latin-1 in one", Repeat(u"ç", 140), false, false, {140}},
      {"141 Latin-1 in two", Repeat(u"ç", 141), false, false, {134, 7}},
      {"268 Latin-1 fill two parts", Repeat(u"ç", 268), false, false, {134, 134}},
      {"269 Latin-1 need three", Repeat(u"ç", 269), false, false, {134, 134, 1}},
      {"forced UCS2 of short ASCII", u"hello", true, false, {10}},
      {"empty text is one empty part", u"", false, false, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EncodedText e = EncodeText(c.text, c.forceUcs2);
    const auto parts = SplitIntoParts(e, 0x2A7B, c.ref16);
    ASSERT_EQ(parts.size(), c.payloadSizes.size());
    if (parts.size() == 1) {
      EXPECT_EQ(parts[0], e.octets);
      continue;
    }
    const std::size_t udh = c.ref16 ? 7 : 6;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].size(), udh + c.payloadSizes[i]) << "part " << i + 1;
      // The SMSC packs GSM septets: what it sends must still fit 140 octets.
      const std::size_t octets =
          e.data_coding == coding::SmscDefault ? udh + (c.payloadSizes[i] * 7 + 7) / 8 : parts[i].size();
      EXPECT_LE(octets, 140u) << "part " << i + 1;
    }
    EXPECT_EQ(JoinBack(parts, c.ref16 ? 0x2A7B : 0x7B), e.octets);
    EXPECT_EQ(DecodeText(e.data_coding, JoinBack(parts, c.ref16 ? 0x2A7B : 0x7B)), c.text);
  }
}

TEST(SplitIntoParts, HeaderBytesAreTheConcatenationElement) {
  const auto parts8 = SplitIntoParts(EncodeText(Repeat(u"a", 200)), 0x1234);
  ASSERT_EQ(parts8.size(), 2u);
  // Five octets follow, element 0 with length 3, then the low octet of the reference, the total
  // and the sequence number.
  EXPECT_EQ(parts8[0].substr(0, 6), Bytes({0x05, 0x00, 0x03, 0x34, 0x02, 0x01}));
  EXPECT_EQ(parts8[1].substr(0, 6), Bytes({0x05, 0x00, 0x03, 0x34, 0x02, 0x02}));
  const auto parts16 = SplitIntoParts(EncodeText(Repeat(u"a", 200)), 0x1234, true);
  ASSERT_EQ(parts16.size(), 2u);
  // Six octets follow, element 8 with length 4, and the reference in full with its high octet
  // first.
  EXPECT_EQ(parts16[1].substr(0, 7), Bytes({0x06, 0x08, 0x04, 0x12, 0x34, 0x02, 0x02}));
}

TEST(SplitIntoParts, At255PartsItStops) {
  // The total is one octet, so 255 parts are the most: 134 * 255 = 34170 Latin-1 octets still fit.
  // One more would need part 256, and the result is an empty list, not a shortened text.
  EXPECT_EQ(SplitIntoParts(EncodeText(Repeat(u"ç", 134 * 255)), 1).size(), 255u);
  EXPECT_TRUE(SplitIntoParts(EncodeText(Repeat(u"ç", 134 * 255 + 1)), 1).empty());
}

TEST(ComposeText, EachLongMessageFormCarriesTheSameText) {
  const EncodedText text = EncodeText(Repeat(u"x", 200));
  for (LongMessages form : {LongMessages::Udh, LongMessages::Udh16, LongMessages::Sar, LongMessages::Payload}) {
    // One SMS is one plain part whatever the form.
    const ComposedText one = ComposeText(EncodeText(u"short"), 0x1234, form);
    EXPECT_EQ(one.parts, std::vector<std::string>{"short"});
    EXPECT_FALSE(one.udh || one.sar || one.payload);
  }
  const ComposedText udh = ComposeText(text, 0x1234, LongMessages::Udh);
  ASSERT_EQ(udh.parts.size(), 2u);
  EXPECT_TRUE(udh.udh);
  EXPECT_EQ(udh.reference, 0x34);
  EXPECT_EQ(udh.parts[0].substr(0, 6), Bytes({0x05, 0x00, 0x03, 0x34, 0x02, 0x01}));
  const ComposedText udh16 = ComposeText(text, 0x1234, LongMessages::Udh16);
  ASSERT_EQ(udh16.parts.size(), 2u);
  EXPECT_EQ(udh16.parts[1].substr(0, 7), Bytes({0x06, 0x08, 0x04, 0x12, 0x34, 0x02, 0x02}));
  EXPECT_EQ(udh16.parts[0].size(), 7u + 152u);
  const ComposedText sar = ComposeText(text, 0x1234, LongMessages::Sar);
  EXPECT_TRUE(sar.sar && !sar.udh);
  EXPECT_EQ(sar.reference, 0x1234);
  EXPECT_EQ(sar.parts, (std::vector<std::string>{std::string(153, 'x'), std::string(47, 'x')}));
  const ComposedText payload = ComposeText(text, 0x1234, LongMessages::Payload);
  EXPECT_TRUE(payload.payload);
  EXPECT_EQ(payload.parts, std::vector<std::string>{std::string(200, 'x')});
  // The limit of 255 parts holds for every form.
  EXPECT_TRUE(ComposeText(EncodeText(Repeat(u"ç", 134 * 255 + 1)), 1, LongMessages::Payload).parts.empty());
  EXPECT_TRUE(ComposeText(EncodeText(Repeat(u"ç", 134 * 255 + 1)), 1, LongMessages::Sar).parts.empty());
}

TEST(ComposeText, PackedGsmIsPackedPartByPartBehindTheUdhsFillBits) {
  const std::u16string text = Repeat(u"x", 200);
  const EncodedText packed = EncodeText(text, false, TextChoice{DefaultAlphabet::GsmPacked, true});
  const ComposedText udh = ComposeText(packed, 7, LongMessages::Udh);
  ASSERT_EQ(udh.parts.size(), 2u);
  EXPECT_EQ(udh.parts[0].size(), 140u) << "153 septets and a fill bit after 6 octets of UDH";
  EXPECT_EQ(gsm::Unpack(std::string_view(udh.parts[0]).substr(6), 1), std::string(153, 'x'));
  EXPECT_EQ(gsm::Unpack(std::string_view(udh.parts[1]).substr(6), 1), std::string(47, 'x'));
  const ComposedText udh16 = ComposeText(packed, 7, LongMessages::Udh16);
  EXPECT_EQ(udh16.parts[0].size(), 140u) << "152 septets, no fill bit, after 7 octets";
  EXPECT_EQ(gsm::Unpack(std::string_view(udh16.parts[0]).substr(7), 0), std::string(152, 'x'));
  const ComposedText payload = ComposeText(packed, 7, LongMessages::Payload);
  ASSERT_EQ(payload.parts.size(), 1u);
  EXPECT_EQ(payload.parts[0].size(), 175u);
  EXPECT_EQ(DecodeText(0, payload.parts[0], DefaultAlphabet::GsmPacked), text);
  // One SMS of 160 septets packs into 140 octets.
  const EncodedText full = EncodeText(Repeat(u"y", 160), false, TextChoice{DefaultAlphabet::GsmPacked, true});
  EXPECT_EQ(SplitIntoParts(full, 0), std::vector<std::string>{gsm::Pack(std::string(160, 'y'))});
  EXPECT_EQ(SplitIntoParts(full, 0).at(0).size(), 140u);
}

TEST(ComposeText, ALatinOneDefaultAlphabetSplitsByOctets) {
  const EncodedText latin = EncodeText(Repeat(u"é", 150), false, TextChoice{DefaultAlphabet::Latin1, true});
  ASSERT_EQ(latin.data_coding, coding::SmscDefault);
  const ComposedText parts = ComposeText(latin, 1, LongMessages::Udh);
  ASSERT_EQ(parts.parts.size(), 2u);
  EXPECT_EQ(parts.parts[0].size(), 6u + 134u);
}

struct ReadCase {
  const char* name;
  ShortMessage sm;
  std::optional<PartInfo> info;
  std::string payload;
};

// An argument without a value leaves its TLV out, which gives the incomplete sets that ReadPart
// must refuse.
ShortMessage WithSar(std::string text, std::optional<std::uint16_t> ref, std::optional<std::uint8_t> total,
                     std::optional<std::uint8_t> seq) {
  ShortMessage sm;
  sm.short_message = std::move(text);
  if (ref) sm.tlvs.SetU16(tag::SarMsgRefNum, *ref);
  if (total) sm.tlvs.SetU8(tag::SarTotalSegments, *total);
  if (seq) sm.tlvs.SetU8(tag::SarSegmentSeqnum, *seq);
  return sm;
}

ShortMessage PayloadWithUdh() {
  ShortMessage sm;
  // The extra low bits show that the indicator is tested as a bit and not by comparing the whole
  // esm_class.
  sm.esm_class = esm::UdhIndicator | 0x03;
  sm.tlvs.Set(tag::MessagePayload, Bytes({0x05, 0x00, 0x03, 9, 3, 3}) + "tail");
  return sm;
}

bool SamePart(const std::optional<PartInfo>& a, const std::optional<PartInfo>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Both have a value or neither has one at this point, so checking a is enough before reading b.
  return !a || (a->reference == b->reference && a->total == b->total && a->seq == b->seq);
}

TEST(ReadPart, FindsThePositionOrSaysItIsNoPart) {
  const ReadCase cases[] = {
      {"8-bit reference", WithUdh(Bytes({0x05, 0x00, 0x03, 0xAB, 0x03, 0x02}) + "mid"), PartInfo{0xAB, 3, 2}, "mid"},
      {"16-bit reference", WithUdh(Bytes({0x06, 0x08, 0x04, 0xAB, 0xCD, 0x02, 0x02}) + "end"), PartInfo{0xABCD, 2, 2},
       "end"},
      {"other element first", WithUdh(Bytes({0x08, 0x24, 0x01, 0x01, 0x00, 0x03, 0x07, 0x02, 0x01}) + "x"),
       PartInfo{7, 2, 1}, "x"},
      {"UDH without concatenation", WithUdh(Bytes({0x03, 0x24, 0x01, 0x01}) + "text"), std::nullopt, "text"},
      {"UDH longer than the message", WithUdh(Bytes({0x09, 0x00, 0x03, 0x01})), std::nullopt,
       Bytes({0x09, 0x00, 0x03, 0x01})},
      {"element longer than the UDH", WithUdh(Bytes({0x03, 0x00, 0x05, 0x01, 0x02, 0x03})), std::nullopt,
       Bytes({0x03, 0x00, 0x05, 0x01, 0x02, 0x03})},
      {"empty message with indicator", WithUdh(""), std::nullopt, ""},
      {"sequence zero", WithUdh(Bytes({0x05, 0x00, 0x03, 0x01, 0x02, 0x00}) + "x"), std::nullopt, "x"},
      {"sequence beyond total", WithUdh(Bytes({0x05, 0x00, 0x03, 0x01, 0x02, 0x03}) + "x"), std::nullopt, "x"},
      {"header bytes without the indicator", WithSar(Bytes({0x05, 0x00, 0x03, 0x01, 0x02, 0x01}), {}, {}, {}),
       std::nullopt, Bytes({0x05, 0x00, 0x03, 0x01, 0x02, 0x01})},
      {"SAR TLVs", WithSar("sar", 0x0102, 4, 4), PartInfo{0x0102, 4, 4}, "sar"},
      {"SAR without seqnum", WithSar("sar", 0x0102, 4, {}), std::nullopt, "sar"},
      {"SAR seqnum beyond total", WithSar("sar", 1, 2, 3), std::nullopt, "sar"},
      {"UDH inside message_payload", PayloadWithUdh(), PartInfo{9, 3, 3}, "tail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string payload = "stale";
    const auto info = ReadPart(c.sm, payload);
    EXPECT_TRUE(SamePart(info, c.info));
    EXPECT_EQ(payload, c.payload);
  }
}

TEST(MessageOctets, PrefersMessagePayload) {
  ShortMessage sm;
  sm.short_message = "short";
  EXPECT_EQ(MessageOctets(sm), "short");
  sm.tlvs.Set(tag::MessagePayload, "long payload");
  EXPECT_EQ(MessageOctets(sm), "long payload");
}

using namespace std::chrono_literals;

class ReassemblerTest : public ::testing::Test {
 protected:
  // A fixed origin for the times given to Add; the tests move the clock by passing a later offset.
  Reassembler::Clock::time_point t0{};
  std::optional<std::string> Add(Reassembler& r, std::uint16_t ref, std::uint8_t total, std::uint8_t seq,
                                 std::string payload, std::chrono::seconds at = 0s, const std::string& src = "+491") {
    return r.Add(src, "+492", PartInfo{ref, total, seq}, std::move(payload), t0 + at);
  }
};

TEST_F(ReassemblerTest, JoinsPartsInAnyOrder) {
  std::vector<std::uint8_t> order{1, 2, 3, 4, 5};
  std::mt19937 rng(7);
  for (int round = 0; round < 10; ++round) {
    std::shuffle(order.begin(), order.end(), rng);
    Reassembler r;
    std::optional<std::string> whole;
    for (std::size_t i = 0; i < order.size(); ++i) {
      // The payload is the sequence number as a digit, so the joined text shows the order
      // directly.
      whole = Add(r, 5, 5, order[i], std::string(1, static_cast<char>('0' + order[i])));
      if (i + 1 < order.size()) {
        EXPECT_FALSE(whole);
      }
    }
    EXPECT_EQ(whole, "12345");
    // A completed message must leave nothing behind in the store.
    EXPECT_EQ(r.Pending(), 0u);
  }
}

TEST_F(ReassemblerTest, DuplicatePartReplacesAndDoesNotComplete) {
  Reassembler r;
  EXPECT_FALSE(Add(r, 1, 2, 1, "old"));
  // Two parts of two have now been added, but part 2 is still missing. Counting arrivals instead
  // of distinct positions would complete the message here.
  EXPECT_FALSE(Add(r, 1, 2, 1, "new"));
  EXPECT_EQ(Add(r, 1, 2, 2, "+end"), "new+end");
}

TEST_F(ReassemblerTest, KeepsMessagesOfDifferentSendersApart) {
  Reassembler r;
  EXPECT_FALSE(Add(r, 1, 2, 1, "a1", 0s, "+491"));
  // Same reference, total and sequence as above; just the source address tells the two messages
  // apart.
  EXPECT_FALSE(Add(r, 1, 2, 1, "b1", 0s, "+493"));
  EXPECT_EQ(Add(r, 1, 2, 2, "b2", 0s, "+493"), "b1b2");
  EXPECT_EQ(Add(r, 1, 2, 2, "a2", 0s, "+491"), "a1a2");
}

TEST_F(ReassemblerTest, MissingPartsExpire) {
  Reassembler r(60s, 100);
  EXPECT_FALSE(Add(r, 1, 2, 1, "first", 0s));
  EXPECT_FALSE(Add(r, 2, 2, 1, "other", 30s));
  EXPECT_EQ(r.Pending(), 2u);
  // Message 1 is now too old: its second part starts a new, incomplete message.
  EXPECT_FALSE(Add(r, 1, 2, 2, "second", 61s));
  // At 61 s message 1 is 61 s old and goes, while message 2 is 31 s old and stays. The late part
  // opens a new entry, so the count is 2 again.
  EXPECT_EQ(r.Pending(), 2u);
  EXPECT_EQ(Add(r, 2, 2, 2, "+", 62s), "other+");
  // What remains is the second half of message 1, which lost its first part.
  EXPECT_EQ(r.Pending(), 1u);
}

TEST_F(ReassemblerTest, BeyondMaxPendingTheOldestGoes) {
  Reassembler r(300s, 2);
  EXPECT_FALSE(Add(r, 1, 2, 1, "a", 0s));
  EXPECT_FALSE(Add(r, 2, 2, 1, "b", 1s));
  EXPECT_FALSE(Add(r, 3, 2, 1, "c", 2s));
  EXPECT_EQ(r.Pending(), 2u);
  // This opens a third entry again, so message 2, now the oldest, goes and message 3 can still be
  // completed.
  EXPECT_FALSE(Add(r, 1, 2, 2, "a2", 3s));  // message 1 was dropped
  EXPECT_EQ(Add(r, 3, 2, 2, "c2", 3s), "cc2");
}

TEST_F(ReassemblerTest, BeyondMaxBytesTheOldestGoes) {
  // The third argument limits the stored payload octets, here to 250.
  Reassembler r(300s, 100, 250);
  EXPECT_FALSE(Add(r, 1, 2, 1, std::string(100, 'a'), 0s));
  EXPECT_FALSE(Add(r, 2, 2, 1, std::string(100, 'b'), 1s));
  EXPECT_FALSE(Add(r, 2, 2, 1, std::string(100, 'B'), 1s));  // a replaced part is not counted twice
  EXPECT_EQ(r.Pending(), 2u);
  EXPECT_FALSE(Add(r, 3, 2, 1, std::string(100, 'c'), 2s));  // 300 octets: message 1 goes
  EXPECT_EQ(r.Pending(), 2u);
  // Adds 2 octets to the 200 held, which stays within the limit, so message 2 survives to be
  // completed next.
  EXPECT_FALSE(Add(r, 1, 2, 2, "a2", 3s));
  EXPECT_EQ(Add(r, 2, 2, 2, "b2", 3s), std::string(100, 'B') + "b2");
  // The message being completed is never the one dropped, however large.
  Reassembler small(300s, 100, 10);
  // 50 octets exceed the limit of 10 on their own, yet the part is kept because it belongs to the
  // message just added to.
  EXPECT_FALSE(Add(small, 9, 2, 1, std::string(50, 'x'), 0s));
  EXPECT_EQ(Add(small, 9, 2, 2, "y", 0s), std::string(50, 'x') + "y");
}

TEST_F(ReassemblerTest, SinglesAndOddPositionsPassThrough) {
  Reassembler r;
  EXPECT_EQ(Add(r, 1, 1, 1, "whole"), "whole");
  // A total of 0, or a sequence beyond the total as in the next line, can never be completed. The
  // payload is handed back at once instead of being stored.
  EXPECT_EQ(Add(r, 1, 0, 0, "nothing known"), "nothing known");
  EXPECT_EQ(Add(r, 1, 2, 3, "beyond"), "beyond");
  EXPECT_EQ(r.Pending(), 0u);
}

TEST_F(ReassemblerTest, SameReferenceWithOtherCountStartsAnew) {
  Reassembler r;
  EXPECT_FALSE(Add(r, 1, 3, 1, "x"));
  // A total of 2 does not match the 3 stored under this reference, so the old parts are discarded
  // and "x" must not appear in the result.
  EXPECT_FALSE(Add(r, 1, 2, 1, "a"));
  EXPECT_EQ(Add(r, 1, 2, 2, "b"), "ab");
  EXPECT_EQ(r.Pending(), 0u);
}

}  // namespace
}  // namespace tavro::smpp
