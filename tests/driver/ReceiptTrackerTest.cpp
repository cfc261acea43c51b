#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/ReceiptTracker.h"
#include "driver/RecipientKey.h"
#include "smpp/Receipt.h"

namespace tavro::driver {
namespace {

using Clock = ReceiptTracker::Clock;
namespace st = smpp::state;

// Joins the codes in the order reported, so "10" means transmitted first and then delivered, and
// "" means nothing was reported.
std::string Codes(const std::vector<ReceiptTracker::Report>& reports) {
  std::string codes;
  for (const auto& r : reports) codes.push_back(r.code);
  return codes;
}

// No report becomes "", which lets the tables below state silence and a code in the same column.
std::string Code(const std::optional<ReceiptTracker::Report>& r) { return r ? std::string(1, r->code) : ""; }

// A message of one part, submitted under id and accepted; its receipts report on callbackId.
void Sent(ReceiptTracker& t, const std::string& callbackId, const std::string& id) {
  const auto now = Clock::now();
  // Open yields the handle, AddPart ties the id to part 0, and Ready comes last because it marks
  // the end of the submission. Its reports are ignored: callers use this only for ids that no
  // receipt has named yet.
  const auto h = t.Open(callbackId, 1, now);
  t.AddPart(h, 0, id, now);
  t.Ready(h);
}

// One message of n parts with ids "m0", "m1", ... all accepted.
struct Submitted {
  ReceiptTracker tracker{ReceiptTracker::Limits{}};
  ReceiptTracker::Handle handle;
  // One time serves the submission and every receipt, so age plays no part in tests that use this
  // type.
  Clock::time_point now = Clock::now();

  explicit Submitted(std::size_t parts) {
    handle = tracker.Open("sms42", parts, now);
    for (std::size_t i = 0; i < parts; ++i) tracker.AddPart(handle, i, "m" + std::to_string(i), now);
    // No receipt has come in yet, so Ready must have nothing to hand back.
    EXPECT_EQ(Codes(tracker.Ready(handle)), "");
  }
  std::string Receipt(std::size_t part, std::uint8_t state) {
    // The receipt carries only the first of its two ids and may not be held, so one that fails to
    // find its part shows up as "" at once.
    return Code(tracker.OnReceipt({"m" + std::to_string(part)}, state, false, now));
  }
};

TEST(ReceiptTracker, OneStoryPerMessage) {
  struct Step {
    std::size_t part;
    std::uint8_t state;
    const char* report;
  };
  struct Case {
    const char* name;
    std::size_t parts;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"single delivered", 1, {{0, st::Enroute, "1"}, {0, st::Delivered, "0"}, {0, st::Delivered, ""}}},
      {"single accepted then delivered", 1, {{0, st::Accepted, "1"}, {0, st::Delivered, "0"}}},
      {"single delivered without enroute", 1, {{0, st::Delivered, "0"}}},
      {"single undeliverable", 1, {{0, st::Enroute, "1"}, {0, st::Undeliverable, "2"}, {0, st::Delivered, ""}}},
      {"expired", 1, {{0, st::Expired, "2"}}},
      {"deleted", 1, {{0, st::Deleted, "2"}}},
      {"rejected", 1, {{0, st::Rejected, "2"}}},
      {"unknown says nothing", 1, {{0, st::Unknown, ""}, {0, st::Delivered, "0"}}},
      {"transmitted once for all parts",
       3,
       {{0, st::Enroute, "1"},
        {1, st::Enroute, ""},
        {2, st::Enroute, ""},
        {0, st::Delivered, ""},
        {1, st::Delivered, ""},
        {2, st::Delivered, "0"}}},
      {"delivered only when every part is",
       2,
       {{0, st::Delivered, ""}, {0, st::Delivered, ""}, {1, st::Delivered, "0"}}},
      {"one failed part fails the message at once",
       3,
       {{0, st::Delivered, ""}, {2, st::Undeliverable, "2"}, {1, st::Delivered, ""}}},
      {"delivered part then a late enroute",
       2,
       {{0, st::Delivered, ""}, {1, st::Enroute, "1"}, {1, st::Delivered, "0"}}},
  };
  for (const Case& c : cases) {
    Submitted s(c.parts);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(s.Receipt(c.steps[i].part, c.steps[i].state), c.steps[i].report) << c.name << ", step " << i;
    }
  }
}

TEST(ReceiptTracker, ReceiptsBeforeTheLastPartIsAcceptedWaitForIt) {
  ReceiptTracker t{ReceiptTracker::Limits{}};
  const auto now = Clock::now();
  const auto h = t.Open("sms1", 2, now);
  t.AddPart(h, 0, "a1", now);
  // The id is known, but the message is not Ready, so the receipt is remembered and not reported.
  EXPECT_EQ(Code(t.OnReceipt({"a1"}, st::Enroute, true, now)), "");
  EXPECT_EQ(Code(t.OnReceipt({"a1"}, st::Delivered, true, now)), "");
  t.AddPart(h, 1, "a2", now);
  EXPECT_EQ(Code(t.OnReceipt({"a2"}, st::Delivered, true, now)), "");
  // Ready releases the whole story in order, transmitted before delivered, although part 0 was
  // delivered before part 1 was even accepted. The final code also ends the tracking, hence the
  // count of zero.
  EXPECT_EQ(Codes(t.Ready(h)), "10");
  EXPECT_EQ(t.TrackedCount(), 0u);
}

TEST(ReceiptTracker, AReceiptAheadOfItsSubmitResponseIsHeldForAWhile) {
  ReceiptTracker::Limits limits;
  // The hold time lies between the two delays used below: a response after 10 ms finds the
  // receipts, one after 1500 ms comes too late.
  limits.hold = std::chrono::milliseconds(1000);
  const auto now = Clock::now();
  struct Case {
    const char* name;
    bool heldAllowed;
    Clock::duration responseAfter;
    const char* reports;
  };
  const Case cases[] = {
      {"held until the response", true, std::chrono::milliseconds(10), "10"},
      {"not held when nothing is outstanding", false, std::chrono::milliseconds(10), ""},
      {"dropped once too old", true, std::chrono::milliseconds(1500), ""},
  };
  for (const Case& c : cases) {
    ReceiptTracker t(limits);
    EXPECT_EQ(Code(t.OnReceipt({"b7"}, st::Enroute, c.heldAllowed, now)), "") << c.name;
    // The same id in upper case. Both receipts must be found by the one response "b7", and in
    // their order of arrival, to give "10".
    EXPECT_EQ(Code(t.OnReceipt({"B7"}, st::Delivered, c.heldAllowed, now)), "") << c.name;
    const auto later = now + c.responseAfter;
    // Expire runs before the response is recorded, so receipts older than the hold time are gone
    // by the time AddPart looks for them.
    t.Expire(later);
    const auto h = t.Open("sms2", 1, later);
    t.AddPart(h, 0, "b7", later);
    EXPECT_EQ(Codes(t.Ready(h)), c.reports) << c.name;
    // Zero in all three cases, for different reasons: applied by the response, never held, or
    // expired.
    EXPECT_EQ(t.HeldCount(), 0u) << c.name;
  }
}

TEST(ReceiptTracker, AHeldReceiptIsFoundUnderEitherOfItsIdsAndAnyReading) {
  // The first id of a pair comes from the receipt's TLV, the second from its text. Hexadecimal
  // 1F3A0 is 65536 + 61440 + 768 + 160 = 127904, so the first two rows name one number in two
  // bases.
  const struct {
    ReceiptTracker::Ids ids;
    const char* response;
  } cases[] = {
      {{"internal-9", "127904"}, "0001F3A0"},  // the text's id, decimal for a hexadecimal response
      {{"1F3A0", ""}, "127904"},               // the TLV's, hexadecimal for a decimal response
      {{"1f3a0", "1f3a0"}, "1f3a0"},           // the same id twice is one receipt
  };
  for (const auto& c : cases) {
    ReceiptTracker t{ReceiptTracker::Limits{}};
    const auto now = Clock::now();
    EXPECT_FALSE(t.OnReceipt(c.ids, st::Delivered, true, now));
    const auto h = t.Open("sms", 1, now);
    t.AddPart(h, 0, c.response, now);
    EXPECT_EQ(Codes(t.Ready(h)), "0") << c.response;
    EXPECT_EQ(t.HeldCount(), 0u) << c.response;
    // Expiring later shows that nothing stayed behind under the receipt's other id: a leftover
    // would be counted as dropped once its hold time had passed.
    t.Expire(now + std::chrono::seconds(20));
    EXPECT_EQ(t.DroppedCount(), 0u) << c.response;
  }
}

TEST(ReceiptTracker, HeldReceiptsAreBounded) {
  ReceiptTracker::Limits limits;
  limits.maxHeld = 2;
  ReceiptTracker t(limits);
  const auto now = Clock::now();
  // With room for two, holding "c3" pushes out "c1" and leaves "c2" and "c3".
  for (const char* id : {"c1", "c2", "c3"}) t.OnReceipt({id}, st::Delivered, true, now);
  EXPECT_EQ(t.HeldCount(), 2u);
  const auto h = t.Open("sms", 1, now);
  t.AddPart(h, 0, "c1", now);  // the oldest was pushed out
  EXPECT_EQ(Codes(t.Ready(h)), "");
}

TEST(ReceiptTracker, IdsMatchAcrossBasesAndLeadingZeros) {
  const struct {
    const char* submitted;
    const char* receipt;
  } cases[] = {
      {"3c1f0a", "3c1f0a"},  {"3c1f0a", "3C1F0A"}, {"3c1f0a", "3940106"}, {"3c1f0a", "00003c1f0a"},
      {"3940106", "3c1f0a"}, {"17", "0000000017"}, {"ff", "255"},
  };
  for (const auto& c : cases) {
    ReceiptTracker t{ReceiptTracker::Limits{}};
    const auto now = Clock::now();
    const auto h = t.Open("sms", 1, now);
    t.AddPart(h, 0, c.submitted, now);
    t.Ready(h);
    EXPECT_EQ(Code(t.OnReceipt({c.receipt}, st::Delivered, false, now)), "0") << c.submitted << " / " << c.receipt;
  }
}

TEST(ReceiptTracker, IdsThatMeanDifferentNumbersDoNotMatch) {
  // "a" is ten; "16" is sixteen or twenty-two. That one reads "10" in decimal and the other
  // "10" in hexadecimal is no reading of the same number.
  for (const auto& [submitted, receipt] : {std::pair{"a", "16"}, std::pair{"16", "a"}}) {
    // The second argument receives the notices about dropped receipts; here they are swallowed, as
    // only the count matters.
    ReceiptTracker t(ReceiptTracker::Limits{}, [](const std::string&) {});
    const auto now = Clock::now();
    const auto h = t.Open("sms", 1, now);
    t.AddPart(h, 0, submitted, now);
    t.Ready(h);
    EXPECT_FALSE(t.OnReceipt({receipt}, st::Delivered, false, now)) << submitted << " / " << receipt;
    // The receipt may not be held, so failing to match drops it at once, and the tracker is new
    // for each pair, so the count is exactly one.
    EXPECT_EQ(t.DroppedCount(), 1u);
  }
}

// One delivered message per pair: submitted under the first id, its receipt under the second.
void Deliver(ReceiptTracker& t, const std::string& submitted, const std::string& receipt) {
  const auto now = Clock::now();
  // The message is finished by its receipt, so it is no longer outstanding when a test goes on to
  // an ambiguous id. What remains is what the tracker learned about the base.
  const auto h = t.Open("learn-" + submitted, 1, now);
  t.AddPart(h, 0, submitted, now);
  t.Ready(h);
  // A fatal assertion inside a helper ends only the helper; the calling test carries on.
  ASSERT_EQ(Code(t.OnReceipt({receipt}, st::Delivered, false, now)), "0") << submitted << " / " << receipt;
}

TEST(ReceiptTracker, AnAmbiguousIdFollowsTheBaseTheSmscUses) {
  // Ids "a" and "10" are both outstanding; a receipt "10" may mean either.
  for (bool decimalReceipts : {false, true}) {
    SCOPED_TRACE(decimalReceipts ? "decimal receipts" : "receipts as submitted");
    ReceiptTracker t{ReceiptTracker::Limits{}};
    const auto now = Clock::now();
    // Earlier messages show which base the receipts use.
    Deliver(t, "fe", decimalReceipts ? "254" : "fe");
    // The second example in the same base: 0xfe is 254 and 0xff is 255. Two matches are what these
    // tests use to settle the base of a source.
    Deliver(t, "ff", decimalReceipts ? "255" : "ff");

    Sent(t, "hex-a", "a");
    Sent(t, "hex-10", "10");
    auto report = t.OnReceipt({"10"}, st::Delivered, false, now);
    ASSERT_TRUE(report);
    // Read as decimal, "10" is ten, which was submitted as "a"; read as written, it is the id "10"
    // itself. Both messages are outstanding, so only the learned base can decide.
    EXPECT_EQ(report->callbackId, decimalReceipts ? "hex-a" : "hex-10");
  }
}

TEST(ReceiptTracker, AnIdThatMatchesOneMessageUnderAnyReadingIsThatMessage) {
  // Receipts have shown they write ids as the responses do; "10" still finds message "a" when
  // that is the only message it can mean.
  ReceiptTracker t{ReceiptTracker::Limits{}};
  const auto now = Clock::now();
  Deliver(t, "fe", "fe");
  Deliver(t, "ff", "ff");
  Sent(t, "hex-a", "a");
  // The learned reading, as written, finds no "10" outstanding. The decimal reading finds "a", and
  // with no rival it is accepted.
  const auto report = t.OnReceipt({"10"}, st::Delivered, false, now);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->callbackId, "hex-a");
}

TEST(ReceiptTracker, EachSourceLearnsItsOwnBase) {
  // The text has shown decimal ids twice and the TLV nothing yet. An ambiguous "10" with "a" and
  // "10" outstanding is decimal when it comes in the text, as written when it comes in the TLV.
  for (bool inText : {true, false}) {
    SCOPED_TRACE(inText ? "in the text" : "in the TLV");
    ReceiptTracker t{ReceiptTracker::Limits{}};
    const auto now = Clock::now();
    for (const char* hex : {"fe", "ff"}) {
      const auto h = t.Open(std::string("learn-") + hex, 1, now);
      t.AddPart(h, 0, hex, now);
      t.Ready(h);
      ASSERT_EQ(Code(t.OnReceipt({"", hex[1] == 'e' ? "254" : "255"}, st::Delivered, false, now)), "0");
    }
    Sent(t, "hex-a", "a");
    Sent(t, "hex-10", "10");
    const auto report =
        t.OnReceipt(inText ? ReceiptTracker::Ids{"", "10"} : ReceiptTracker::Ids{"10", ""}, st::Delivered, false, now);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->callbackId, inText ? "hex-a" : "hex-10");
  }
}

TEST(ReceiptTracker, TheTextIdIsReadWhenTheTlvIdFindsNothing) {
  ReceiptTracker t{ReceiptTracker::Limits{}};
  const auto now = Clock::now();
  Sent(t, "sms", "4d2");
  // Hexadecimal 4d2 is 1024 + 208 + 2 = 1234. The TLV id matches no message, and that must not
  // stop the text id from being tried.
  EXPECT_EQ(Code(t.OnReceipt({"internal-77", "1234"}, st::Delivered, false, now)), "0");
}

// Ended messages leave nothing behind, also while an older one still waits for its receipt
// and no sweep has run: memory follows the messages awaiting receipts, not the messages sent.
TEST(ReceiptTracker, EndedMessagesAreForgottenBehindOneThatStillWaits) {
  ReceiptTracker t{ReceiptTracker::Limits{}};
  Sent(t, "waits", "first");
  for (int i = 0; i < 100'000; ++i) {
    const std::string id = "m" + std::to_string(i);
    Sent(t, "cb" + std::to_string(i), id);
    ASSERT_EQ(Code(t.OnReceipt({id}, st::Delivered, false, Clock::now())), "0");
  }
  EXPECT_EQ(t.TrackedCount(), 1u);
  EXPECT_LE(t.RememberedCount(), 2 * t.TrackedCount() + 64 + 1);
  // The one that waited is still known.
  EXPECT_EQ(Code(t.OnReceipt({"first"}, st::Delivered, false, Clock::now())), "0");
  EXPECT_EQ(t.RememberedCount(), 0u);
}

// Receipts in the order of the submits, a few messages awaiting theirs at any time and no
// sweep: the age order keeps about the messages still waiting, not the last thousand ended
// (a thousand sessions would each hold them).
TEST(ReceiptTracker, TheAgeOrderFollowsTheMessagesAwaitingReceipts) {
  ReceiptTracker t{ReceiptTracker::Limits{}};
  constexpr int kWaiting = 8;
  for (int i = 0; i < 2'000; ++i) {
    Sent(t, "cb" + std::to_string(i), "m" + std::to_string(i));
    if (i >= kWaiting) {
      const std::string id = "m" + std::to_string(i - kWaiting);
      ASSERT_EQ(Code(t.OnReceipt({id}, st::Delivered, false, Clock::now())), "0");
    }
    ASSERT_LE(t.RememberedCount(), static_cast<std::size_t>(kWaiting) + 1) << "after message " << i;
  }
  EXPECT_EQ(t.TrackedCount(), static_cast<std::size_t>(kWaiting));
}

TEST(ReceiptTracker, DroppedOrAgedMessagesReportNothing) {
  ReceiptTracker::Limits limits;
  limits.maxTracked = 2;
  limits.maxAge = std::chrono::seconds(60);
  ReceiptTracker t(limits);
  const auto now = Clock::now();
  // The same string serves as callback id and as part id, which keeps the receipts below easy to
  // follow.
  auto open = [&](const char* id, Clock::time_point at) {
    const auto h = t.Open(id, 1, at);
    t.AddPart(h, 0, id, at);
    t.Ready(h);
    return h;
  };
  const auto dropped = open("d1", now);
  // A dropped message is forgotten at once: its receipt finds nothing, and it takes up no room in
  // the count checked below.
  t.Drop(dropped);
  EXPECT_FALSE(t.OnReceipt({"d1"}, st::Delivered, false, now));

  open("e1", now);
  open("e2", now);
  open("e3", now);  // beyond the count: e1 goes
  EXPECT_EQ(t.TrackedCount(), 2u);
  EXPECT_FALSE(t.OnReceipt({"e1"}, st::Delivered, false, now));
  EXPECT_TRUE(t.OnReceipt({"e2"}, st::Delivered, false, now));

  // e2 was finished by its receipt, so e3 is the one left to age out, at 61 seconds against a
  // limit of 60.
  t.Expire(now + std::chrono::seconds(61));
  EXPECT_EQ(t.TrackedCount(), 0u);
  EXPECT_FALSE(t.OnReceipt({"e3"}, st::Delivered, false, now));
}

TEST(ReceiptTracker, APartFoundUnderSeveralKeysIsOneMatch) {
  // Submitted "10", receipted "16": they meet under two keys ("16" and "10"), still one match
  // in the other base, so two of them teach that base.
  ReceiptTracker t{ReceiptTracker::Limits{}};
  const auto now = Clock::now();
  Deliver(t, "10", "16");
  // Leading zeros do not change the number: "0010" is again hexadecimal for 16, giving the second
  // example of decimal receipts.
  Deliver(t, "0010", "16");
  Sent(t, "hex-a", "a");
  Sent(t, "hex-10", "10");
  const auto report = t.OnReceipt({"10"}, st::Delivered, false, now);
  ASSERT_TRUE(report);
  // Decimal ten is "a". Had the matches above been taken as ambiguous and taught nothing, "10" as
  // written could have won.
  EXPECT_EQ(report->callbackId, "hex-a");
}

TEST(ReceiptTracker, APartAnsweredTwiceIsFoundUnderItsLaterId) {
  const struct {
    const char* receipt;
    const char* code;
  } cases[] = {{"first-id", ""}, {"SECOND-ID", "0"}};
  for (const auto& c : cases) {
    ReceiptTracker t{ReceiptTracker::Limits{}};
    const auto now = Clock::now();
    const auto h = t.Open("sms", 1, now);
    t.AddPart(h, 0, "first-id", now);
    // The second id for part 0 replaces the first, so a receipt under "first-id" no longer finds
    // the message.
    t.AddPart(h, 0, "second-id", now);
    t.Ready(h);
    EXPECT_EQ(Code(t.OnReceipt({c.receipt}, st::Delivered, false, now)), c.code) << c.receipt;
    // A receipt under the replaced id leaves the message waiting; one under the later id finishes
    // it and removes it.
    EXPECT_EQ(t.TrackedCount(), c.code[0] == '0' ? 0u : 1u) << c.receipt;
  }
}

TEST(ReceiptTracker, HeldReceiptsOfLongIdsApplyWhenTheirResponseComes) {
  // Ids beyond the inline room of a key set, and many held at once (the deque grows in blocks).
  ReceiptTracker t{ReceiptTracker::Limits{}};
  const auto now = Clock::now();
  std::vector<std::string> ids;
  // The number at the end keeps the ids distinct. Every third one has 120 letters before it, the
  // others 30, so both lengths are mixed among the held receipts.
  for (int i = 0; i < 600; ++i) ids.push_back(std::string(i % 3 == 0 ? 120 : 30, 'q') + std::to_string(i));
  for (const std::string& id : ids) EXPECT_FALSE(t.OnReceipt({id}, st::Delivered, true, now));
  EXPECT_EQ(t.HeldCount(), ids.size());
  for (const std::string& id : ids) {
    const auto h = t.Open("cb-" + id, 1, now);
    t.AddPart(h, 0, id, now);
    const auto reports = t.Ready(h);
    // Exactly one report each, under the message's own callback id, shows that a response takes
    // its own receipt and leaves the others held.
    ASSERT_EQ(reports.size(), 1u) << id;
    EXPECT_EQ(reports[0].callbackId, "cb-" + id);
    EXPECT_EQ(reports[0].code, '0');
  }
  EXPECT_EQ(t.HeldCount(), 0u);
  EXPECT_EQ(t.TrackedCount(), 0u);
}

// A common SMSC: submit_sm_resp "0001F3A0" (hexadecimal), intermediate notifications with the
// decimal id in the text and no TLVs, then final receipts with receipted_message_id "1f3a0"
// (hexadecimal, as the response wrote it) and the decimal id in the text.
smpp::ShortMessage SmscReceipt(std::uint64_t value, bool intermediate) {
  // Room for the largest 64-bit value: 16 hexadecimal or 20 decimal digits and the terminating
  // NUL.
  char hex[20], dec[24];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(value));
  std::snprintf(dec, sizeof dec, "%llu", static_cast<unsigned long long>(value));
  smpp::ShortMessage sm;
  sm.esm_class = intermediate ? smpp::esm::IntermediateNotification : smpp::esm::DeliveryReceipt;
  sm.short_message = std::string("id:") + dec + " sub:001 dlvrd:00" + (intermediate ? "0" : "1") +
                     " submit date:2612201200 done date:2612201201 stat:" + (intermediate ? "ENROUTE" : "DELIVRD") +
                     " err:000 text:Hello";
  if (!intermediate) {
    // The NUL is added as a character because the value of this TLV is a NUL-terminated string and
    // the terminator counts in its length.
    sm.tlvs.Set(smpp::tag::ReceiptedMessageId, std::string(hex) + '\0');
    sm.tlvs.SetU8(smpp::tag::MessageState, st::Delivered);
  }
  return sm;
}

TEST(ReceiptTracker, TextAndTlvInDifferentBasesReportEveryMessage) {
  ReceiptTracker t{ReceiptTracker::Limits{}};
  const auto now = Clock::now();
  constexpr std::uint64_t kFirst = 0x1f3a0;
  for (std::uint64_t i = 0; i < 5; ++i) {
    char id[20];
    // Padded to eight upper-case digits, so the first id is "0001F3A0" while its receipts say
    // "1f3a0" and "127904".
    std::snprintf(id, sizeof id, "%08llX", static_cast<unsigned long long>(kFirst + i));
    const auto h = t.Open("sms" + std::to_string(i), 1, now);
    t.AddPart(h, 0, id, now);
    EXPECT_EQ(Codes(t.Ready(h)), "");
  }
  std::string transmitted, delivered;
  // All intermediate notifications come before the first final receipt, so five neighbouring ids
  // are outstanding together and a mismatch would show in the callback id.
  for (bool intermediate : {true, false}) {
    for (std::uint64_t i = 0; i < 5; ++i) {
      const auto info = smpp::ReadReceipt(SmscReceipt(kFirst + i, intermediate));
      ASSERT_TRUE(info);
      // Holding is not allowed, so each receipt has to match by itself on arrival.
      const auto report = t.OnReceipt({info->tlv_id, info->text_id}, info->message_state, false, now);
      if (report) {
        EXPECT_EQ(report->callbackId, "sms" + std::to_string(i));
      }
      (intermediate ? transmitted : delivered) += Code(report);
    }
  }
  EXPECT_EQ(transmitted, "11111");
  EXPECT_EQ(delivered, "00000");
  EXPECT_EQ(t.TrackedCount(), 0u);
}

TEST(ReceiptTracker, DroppedReceiptsAreCountedAndToldAtMostOnceAMinute) {
  std::vector<std::string> notices;
  ReceiptTracker::Limits limits;
  limits.hold = std::chrono::milliseconds(1000);
  ReceiptTracker t(limits, [&](const std::string& line) { notices.push_back(line); });
  const auto now = Clock::now();
  EXPECT_FALSE(t.OnReceipt({"x1"}, st::Delivered, false, now));
  // The first dropped receipt is told at once; the minute of silence starts from there.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("1 delivery receipt matched no message"), std::string::npos) << notices[0];
  EXPECT_NE(notices[0].find("'x1'"), std::string::npos) << notices[0];

  // Within the minute: counted, not told. A held receipt whose response never comes, and a
  // receipt without any id, count as well.
  EXPECT_FALSE(t.OnReceipt({"x2"}, st::Delivered, false, now + std::chrono::seconds(1)));
  EXPECT_FALSE(t.OnReceipt({"", "y\x1b]0;pwned\x07"}, st::Delivered, false, now + std::chrono::seconds(2)));
  EXPECT_FALSE(t.OnReceipt({"held"}, st::Delivered, true, now + std::chrono::seconds(3)));
  EXPECT_FALSE(t.OnReceipt({}, st::Delivered, false, now + std::chrono::seconds(4)));
  // The held receipt came at 3 s and may wait 1 s, so it is dropped here. That makes five: x1, x2,
  // the one with control characters, the held one and the one without ids. Still inside the
  // minute, so no new notice.
  t.Expire(now + std::chrono::seconds(30));
  EXPECT_EQ(t.HeldCount(), 0u);
  EXPECT_EQ(t.DroppedCount(), 5u);
  EXPECT_EQ(notices.size(), 1u);

  // Past the minute, Expire itself tells what has gathered, without needing another receipt: four
  // since the first notice, five in total.
  t.Expire(now + std::chrono::seconds(61));
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_NE(notices[1].find("4 more delivery receipts"), std::string::npos) << notices[1];
  EXPECT_NE(notices[1].find("5 so far"), std::string::npos) << notices[1];
  t.Expire(now + std::chrono::seconds(200));
  EXPECT_EQ(notices.size(), 2u);  // nothing new to tell

  // What the SMSC wrote reaches the terminal only as printable text.
  EXPECT_FALSE(t.OnReceipt({"", "y\x1b]0;pwned\x07"}, st::Delivered, false, now + std::chrono::seconds(300)));
  ASSERT_EQ(notices.size(), 3u);
  // The escape and bell characters each become '?', and the printable ones between them stay as
  // they are.
  EXPECT_NE(notices[2].find("'y?]0;pwned?'"), std::string::npos) << notices[2];
  for (const std::string& n : notices) EXPECT_EQ(n.find('\x1b'), std::string::npos);
}

TEST(RecipientKey, OneRecipientInTheFormsSmscsWriteItBack) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"+447912345678", "447912345678", true},
      {"+447912345678", "07912345678", true},
      {"+15550001", "15550001", true},
      {"ACME", "acme", true},
      {"+15550001", "+15550002", false},
      {"+4930123456789", "030123456789", true},
      {"12345", "012345", false},
      {"", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RecipientHash(c.a) == RecipientHash(c.b), c.same) << c.a << " / " << c.b;
  }
  EXPECT_EQ(RecipientHash(""), 0u);
}

TEST(ReceiptTracker, AHeldReceiptWaitsForAMessageToItsSourceAddress) {
  ReceiptTracker t{ReceiptTracker::Limits{}};
  const auto now = Clock::now();
  EXPECT_FALSE(t.OnReceipt({"h1"}, st::Delivered, true, now, RecipientHash("+15550009")));
  const auto other = t.Open("to-another", 1, now, RecipientHash("+15550001"));
  t.AddPart(other, 0, "h1", now);
  EXPECT_EQ(Codes(t.Ready(other)), "");
  const auto right = t.Open("to-it", 1, now, RecipientHash("+15550009"));
  t.AddPart(right, 0, "h1", now);
  EXPECT_EQ(Codes(t.Ready(right)), "0");
}

TEST(ReceiptTracker, AStatedBaseStillMatchesByRecipientAndTheNewestSubmit) {
  ReceiptTracker::Limits limits;
  limits.tlvBase = smpp::MessageIdBase::Hex;
  ReceiptTracker t(limits);
  const auto now = Clock::now();
  auto sent = [&](const char* smsId, const char* to) {
    const auto h = t.Open(smsId, 1, now, RecipientHash(to));
    t.AddPart(h, 0, "7a", now);
    t.Ready(h);
  };
  sent("to-1", "+15550001");
  sent("to-2", "+15550002");
  sent("to-2-again", "+15550002");
  const auto second = t.OnReceipt({"7A"}, st::Delivered, false, now, RecipientHash("15550002"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->callbackId, "to-2-again");
  const auto first = t.OnReceipt({"7A"}, st::Delivered, false, now, RecipientHash("15550001"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->callbackId, "to-1");
}

}  // namespace
}  // namespace tavro::driver
