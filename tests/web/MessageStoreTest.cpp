// The inbox's store on its own: parts joined whatever their order, where a message stands as its
// receipts come, and the bounds that keep it from growing.
#include <gtest/gtest.h>

#include "engine/MessageIds.h"
#include "engine/MobileOriginated.h"
#include "engine/Receipts.h"
#include "engine/web/MessageStore.h"
#include "platform/AnsiCodePage.h"
#include "smpp/Receipt.h"
#include "smpp/Text.h"

namespace tavro::engine::web {
namespace {

// Read once, so the events all carry the same time and no order can be taken from it.
const TimePoint kNow = std::chrono::system_clock::now();

// The submits of one message, as a client would send them: one, or parts behind a UDH.
std::vector<SubmitEvent> Submits(const std::u16string& text, std::uint64_t firstId, bool ucs2 = false,
                                 std::uint16_t reference = 7, const std::string& to = "4930123") {
  const smpp::EncodedText encoded = smpp::EncodeText(text, ucs2);
  const auto parts = smpp::SplitIntoParts(encoded, reference);
  std::vector<SubmitEvent> out;
  for (const auto& part : parts) {
    SubmitEvent e;
    e.at = kNow;
    e.session = 1;
    e.account = "admin";
    // Each part gets a message id of its own, counting up: two parts from 50 get 50 and 51, and
    // receipts are aimed at those ids.
    e.messageId = firstId++;
    e.sm.source_addr = "4915550001";
    e.sm.source_addr_ton = 1;
    e.sm.source_addr_npi = 1;
    e.sm.destination_addr = to;
    e.sm.dest_addr_ton = 1;
    e.sm.dest_addr_npi = 1;
    // Only a split text has a header before each part. With the bit set on a single part, its
    // first characters would be read as a header.
    e.sm.esm_class = parts.size() > 1 ? smpp::esm::UdhIndicator : 0;
    e.sm.data_coding = encoded.data_coding;
    e.sm.registered_delivery = 0x11;
    e.sm.short_message = part;
    out.push_back(std::move(e));
  }
  return out;
}

OutgoingEvent Receipt(std::uint64_t messageId, const char* stat) {
  smpp::ShortMessage submitted;
  submitted.short_message = "x";
  const bool intermediate = std::string(stat) == "ENROUTE";
  const Delivery d =
      MakeDelivery(MakeReceipt(submitted, HexId(messageId), stat, intermediate, "2612201200", "2612201201", "x"), true);
  return {kNow, messageId, intermediate ? Outgoing::Enroute : Outgoing::FinalReceipt, d.pdu, std::nullopt};
}

TEST(MessageStore, JoinsPartsInTheirOrderWhateverOrderTheyCameIn) {
  // In UCS-2 this is 157 units: 2 for the emoji's surrogate pair, 1 space, 150 letters and 4 at
  // the end. A part holds 67 behind its 6-octet header, so the split is 67, 67 and 23.
  const std::u16string text = u"\U0001F600 " + std::u16string(150, u'x') + u" \u00e9nd";
  auto submits = Submits(text, 100, true);
  ASSERT_EQ(submits.size(), 3u);
  MessageStore store(10, 1 << 20);
  // The last part comes first: it has to open the message, and the other two have to join it and
  // return the same id.
  const std::uint64_t id = store.Apply(submits[2]);
  EXPECT_EQ(store.Apply(submits[0]), id);
  EXPECT_EQ(store.Apply(submits[1]), id);
  ASSERT_EQ(store.Size(), 1u);
  const Message& m = *store.Find(id);
  EXPECT_EQ(m.text, WideToUtf8(text));
  EXPECT_EQ(m.total, 3);
  ASSERT_EQ(m.parts.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(m.parts[i].seq, i + 1);
    EXPECT_EQ(m.parts[i].udh.size(), 6u);
  }
  EXPECT_EQ(m.from, "+4915550001");
}

TEST(MessageStore, AReusedReferenceStartsANewMessage) {
  MessageStore store(10, 1 << 20);
  // Both texts split under the default reference 7 and go to the same number, so a repeated part 1
  // is the sign of a new message.
  const auto first = Submits(std::u16string(200, u'a'), 1);
  const auto second = Submits(std::u16string(200, u'b'), 10);
  store.Apply(first[0]);
  // The first message's part 1 again, under the same reference: another message.
  EXPECT_NE(store.Apply(second[0]), store.Apply(first[1]));
  EXPECT_EQ(store.Size(), 2u);
}

// Each row gives the receipts of parts 1 and 2 in order of arrival. One part enroute with the
// other only accepted leaves the message accepted; once both are final, a failure outweighs a
// delivery, so DELIVRD with UNDELIV reads undeliverable.
TEST(MessageStore, AMessageStandsWhereItsLeastAdvancedPartStands) {
  struct Case {
    std::vector<const char*> part1, part2;  // receipts of each part
    const char* status;
  };
  const Case cases[] = {
      {{}, {}, "accepted"},
      {{"ENROUTE"}, {}, "accepted"},
      {{"ENROUTE"}, {"ENROUTE"}, "enroute"},
      {{"ENROUTE", "DELIVRD"}, {"ENROUTE"}, "enroute"},
      {{"ENROUTE", "DELIVRD"}, {"ENROUTE", "DELIVRD"}, "delivered"},
      {{"ENROUTE", "DELIVRD"}, {"ENROUTE", "UNDELIV"}, "undeliverable"},
      // A late notification does not take a part back from its final state.
      {{"DELIVRD", "ENROUTE"}, {"DELIVRD"}, "delivered"},
  };
  for (const Case& c : cases) {
    MessageStore store(10, 1 << 20);
    const auto submits = Submits(std::u16string(200, u'z'), 50);
    const std::uint64_t id = store.Apply(submits[0]);
    store.Apply(submits[1]);
    for (const char* stat : c.part1) store.Apply(Receipt(50, stat));
    for (const char* stat : c.part2) store.Apply(Receipt(51, stat));
    EXPECT_EQ(StatusName(store.Find(id)->status), c.status);
  }
}

TEST(MessageStore, ReceiptsKeepTheirFields) {
  MessageStore store(10, 1 << 20);
  const std::uint64_t id = store.Apply(Submits(u"hello", 0xa00001)[0]);
  store.Apply(Receipt(0xa00001, "ENROUTE"));
  store.Apply(Receipt(0xa00001, "DELIVRD"));
  const PartSeen& part = store.Find(id)->parts[0];
  EXPECT_EQ(part.messageId, "a00001");
  ASSERT_EQ(part.receipts.size(), 2u);
  EXPECT_TRUE(part.receipts[0].intermediate);
  EXPECT_EQ(part.receipts[0].messageState, smpp::state::Enroute);
  EXPECT_EQ(part.receipts[1].stat, "DELIVRD");
  EXPECT_EQ(part.receipts[1].receiptedId, "a00001");
  EXPECT_EQ(part.receipts[1].text.rfind("id:a00001 ", 0), 0u);
  EXPECT_EQ(store.Apply(Receipt(0xbbbbbb, "DELIVRD")), 0u) << "a receipt for no stored message changes nothing";
}

TEST(MessageStore, KeepsTheNewestWithinItsCountAndItsBytes) {
  MessageStore byCount(3, 1 << 20);
  for (std::uint64_t i = 1; i <= 5; ++i) byCount.Apply(Submits(u"message " + std::u16string(1, u'0' + i), i)[0]);
  EXPECT_EQ(byCount.Size(), 3u);
  EXPECT_EQ(byCount.DroppedOldest(), 2u);
  EXPECT_EQ(byCount.FirstId(), 3u);
  EXPECT_EQ(byCount.Find(2), nullptr);
  EXPECT_EQ(byCount.Find(5)->text, "message 5");
  EXPECT_EQ(byCount.Apply(Receipt(1, "DELIVRD")), 0u) << "receipts of dropped messages are let go";

  // Long messages of some 4.5 KiB each (their octets, text and parts) against a budget of 16 KiB.
  MessageStore byBytes(1000, 16 * 1024);
  for (std::uint64_t i = 0; i < 20; ++i)
    for (const auto& part :
         Submits(std::u16string(1200, u'a' + i % 26), 100 * i + 1, false, static_cast<std::uint16_t>(i)))
      byBytes.Apply(part);
  EXPECT_LT(byBytes.Size(), 20u);
  EXPECT_GE(byBytes.Size(), 2u);
  EXPECT_EQ(byBytes.Select({}).front()->text, std::string(1200, 'a' + 19 % 26));
}

TEST(MessageStore, TextAPeerMangledStillBecomesValidUtf8) {
  MessageStore store(10, 1 << 20);
  auto e = Submits(u"x", 1)[0];
  e.sm.data_coding = smpp::coding::Ucs2;
  e.sm.short_message = std::string("\xD8\x3D\x00\x41\x00", 5);  // a lone high surrogate, then 'A', then half a unit
  const Message& m = *store.Find(store.Apply(e));
  EXPECT_EQ(m.text,
            "\xEF\xBF\xBD"
            "A");
}

TEST(MessageStore, MessagesSentAsAPhoneKeepTheirPdus) {
  MessageStore store(10, 1 << 20);
  // 170 letters exceed the 160 of a single message, so they go out as two parts under reference 9.
  const auto deliveries = MobileOriginatedDeliveries({"+4915550001", "admin", std::u16string(170, u'y'), false}, 9);
  ASSERT_EQ(deliveries.size(), 2u);
  const Message& m = *store.Find(store.AddInjected(kNow, 3, "admin", deliveries));
  EXPECT_EQ(m.direction, Direction::Injected);
  EXPECT_EQ(StatusName(m.status), "sent");
  EXPECT_EQ(m.text, std::string(170, 'y'));
  EXPECT_EQ(m.total, 2);
  EXPECT_EQ(m.reference, 9);
  EXPECT_EQ(m.from, "+4915550001");
  EXPECT_EQ(m.parts[1].esmClass, smpp::esm::UdhIndicator);
}

TEST(MessageStore, SelectsNewestFirstByNumberAccountAndIdsAboveAndBelow) {
  MessageStore store(10, 1 << 20);
  store.Apply(Submits(u"a", 1, false, 1, "4930000001")[0]);
  store.Apply(Submits(u"b", 2, false, 1, "4930000002")[0]);
  auto fromBob = Submits(u"c", 3, false, 1, "4930000001")[0];
  fromBob.account = "bob";
  store.Apply(fromBob);
  auto texts = [&](std::optional<std::string> to, std::optional<std::string> account, std::uint64_t since = 0,
                   std::size_t limit = 10, std::uint64_t before = 1000) {
    Filter f;
    f.to = std::move(to);
    f.account = std::move(account);
    f.since = since;
    f.limit = limit;
    f.before = before;
    std::string out;
    for (const Message* m : store.Select(f)) out += m->text;
    return out;
  };
  EXPECT_EQ(texts({}, {}), "cba");
  EXPECT_EQ(texts("+4930000001", {}), "ca");
  EXPECT_EQ(texts("4930000001", "admin"), "a");
  EXPECT_EQ(texts({}, {}, 1), "cb");
  EXPECT_EQ(texts({}, {}, 0, 2), "cb");
  const std::uint64_t c = store.Select({}).front()->id;
  EXPECT_EQ(texts({}, {}, 0, 10, c), "ba");
  EXPECT_EQ(texts({}, {}, 0, 1, c), "b");
  EXPECT_EQ(texts("4930000001", {}, 0, 10, c), "a");
  EXPECT_EQ(texts({}, {}, c - 2, 10, c), "b");
  EXPECT_EQ(texts({}, {}, 0, 10, c - 2), "");
}

}  // namespace
}  // namespace tavro::engine::web
