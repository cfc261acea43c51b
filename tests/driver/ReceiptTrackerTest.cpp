#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/ReceiptTracker.h"
#include "smpp/Receipt.h"

namespace tavro::driver {
namespace {

using Clock = ReceiptTracker::Clock;
namespace st = smpp::state;

std::string Codes(const std::vector<ReceiptTracker::Report>& reports) {
  std::string codes;
  for (const auto& r : reports) codes.push_back(r.code);
  return codes;
}

std::string Code(const std::optional<ReceiptTracker::Report>& r) { return r ? std::string(1, r->code) : ""; }

// One message of n parts with ids "m0", "m1", ... all accepted.
struct Submitted {
  ReceiptTracker tracker{ReceiptTracker::Limits{}};
  ReceiptTracker::Handle handle;
  Clock::time_point now = Clock::now();

  explicit Submitted(std::size_t parts) {
    handle = tracker.Open("sms42", parts, now);
    for (std::size_t i = 0; i < parts; ++i) tracker.AddPart(handle, i, "m" + std::to_string(i), now);
    EXPECT_EQ(Codes(tracker.Ready(handle)), "");
  }
  std::string Receipt(std::size_t part, std::uint8_t state) {
    return Code(tracker.OnReceipt("m" + std::to_string(part), state, false, now));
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
      {"transmitted once for all parts", 3,
       {{0, st::Enroute, "1"}, {1, st::Enroute, ""}, {2, st::Enroute, ""}, {0, st::Delivered, ""},
        {1, st::Delivered, ""}, {2, st::Delivered, "0"}}},
      {"delivered only when every part is", 2, {{0, st::Delivered, ""}, {0, st::Delivered, ""}, {1, st::Delivered, "0"}}},
      {"one failed part fails the message at once", 3,
       {{0, st::Delivered, ""}, {2, st::Undeliverable, "2"}, {1, st::Delivered, ""}}},
      {"delivered part then a late enroute", 2, {{0, st::Delivered, ""}, {1, st::Enroute, "1"}, {1, st::Delivered, "0"}}},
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
  EXPECT_EQ(Code(t.OnReceipt("a1", st::Enroute, true, now)), "");
  EXPECT_EQ(Code(t.OnReceipt("a1", st::Delivered, true, now)), "");
  t.AddPart(h, 1, "a2", now);
  EXPECT_EQ(Code(t.OnReceipt("a2", st::Delivered, true, now)), "");
  EXPECT_EQ(Codes(t.Ready(h)), "10");
  EXPECT_EQ(t.TrackedCount(), 0u);
}

TEST(ReceiptTracker, AReceiptAheadOfItsSubmitResponseIsHeldForAWhile) {
  ReceiptTracker::Limits limits;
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
    EXPECT_EQ(Code(t.OnReceipt("b7", st::Enroute, c.heldAllowed, now)), "") << c.name;
    EXPECT_EQ(Code(t.OnReceipt("B7", st::Delivered, c.heldAllowed, now)), "") << c.name;
    const auto later = now + c.responseAfter;
    t.Expire(later);
    const auto h = t.Open("sms2", 1, later);
    t.AddPart(h, 0, "b7", later);
    EXPECT_EQ(Codes(t.Ready(h)), c.reports) << c.name;
    EXPECT_EQ(t.HeldCount(), 0u) << c.name;
  }
}

TEST(ReceiptTracker, HeldReceiptsAreBounded) {
  ReceiptTracker::Limits limits;
  limits.maxHeld = 2;
  ReceiptTracker t(limits);
  const auto now = Clock::now();
  for (const char* id : {"c1", "c2", "c3"}) t.OnReceipt(id, st::Delivered, true, now);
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
      {"3c1f0a", "3c1f0a"}, {"3c1f0a", "3C1F0A"}, {"3c1f0a", "3940106"},     {"3c1f0a", "00003c1f0a"},
      {"3940106", "3c1f0a"}, {"17", "0000000017"}, {"ff", "255"},
  };
  for (const auto& c : cases) {
    ReceiptTracker t{ReceiptTracker::Limits{}};
    const auto now = Clock::now();
    const auto h = t.Open("sms", 1, now);
    t.AddPart(h, 0, c.submitted, now);
    t.Ready(h);
    EXPECT_EQ(Code(t.OnReceipt(c.receipt, st::Delivered, false, now)), "0") << c.submitted << " / " << c.receipt;
  }
}

// One delivered message per pair: submitted under the first id, its receipt under the second.
void Deliver(ReceiptTracker& t, const std::string& submitted, const std::string& receipt) {
  const auto now = Clock::now();
  const auto h = t.Open("learn-" + submitted, 1, now);
  t.AddPart(h, 0, submitted, now);
  t.Ready(h);
  ASSERT_EQ(Code(t.OnReceipt(receipt, st::Delivered, false, now)), "0") << submitted << " / " << receipt;
}

TEST(ReceiptTracker, AnAmbiguousIdFollowsTheBaseTheSmscUses) {
  // Ids "a" and "10" are both outstanding; a receipt "10" may mean either.
  for (bool decimalReceipts : {false, true}) {
    SCOPED_TRACE(decimalReceipts ? "decimal receipts" : "receipts as submitted");
    ReceiptTracker t{ReceiptTracker::Limits{}};
    const auto now = Clock::now();
    // Earlier messages show which base the receipts use.
    Deliver(t, "fe", decimalReceipts ? "254" : "fe");
    Deliver(t, "ff", decimalReceipts ? "255" : "ff");

    const auto ten = t.Open("hex-a", 1, now);
    t.AddPart(ten, 0, "a", now);
    t.Ready(ten);
    const auto sixteen = t.Open("hex-10", 1, now);
    t.AddPart(sixteen, 0, "10", now);
    t.Ready(sixteen);
    auto report = t.OnReceipt("10", st::Delivered, false, now);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->callbackId, decimalReceipts ? "hex-a" : "hex-10");
  }
}

TEST(ReceiptTracker, OnceTheBaseIsKnownAStrayReceiptFindsNoOtherMessage) {
  ReceiptTracker t{ReceiptTracker::Limits{}};
  const auto now = Clock::now();
  Deliver(t, "fe", "fe");
  Deliver(t, "ff", "ff");
  const auto h = t.Open("hex-a", 1, now);
  t.AddPart(h, 0, "a", now);
  t.Ready(h);
  // A late duplicate for message "10", which was delivered and forgotten, reads as "a" only in
  // the other base: it must not report on "a".
  EXPECT_FALSE(t.OnReceipt("10", st::Delivered, false, now));
  EXPECT_EQ(Code(t.OnReceipt("A", st::Delivered, false, now)), "0");
}

TEST(ReceiptTracker, DroppedOrAgedMessagesReportNothing) {
  ReceiptTracker::Limits limits;
  limits.maxTracked = 2;
  limits.maxAge = std::chrono::seconds(60);
  ReceiptTracker t(limits);
  const auto now = Clock::now();
  auto open = [&](const char* id, Clock::time_point at) {
    const auto h = t.Open(id, 1, at);
    t.AddPart(h, 0, id, at);
    t.Ready(h);
    return h;
  };
  const auto dropped = open("d1", now);
  t.Drop(dropped);
  EXPECT_FALSE(t.OnReceipt("d1", st::Delivered, false, now));

  open("e1", now);
  open("e2", now);
  open("e3", now);  // beyond the count: e1 goes
  EXPECT_EQ(t.TrackedCount(), 2u);
  EXPECT_FALSE(t.OnReceipt("e1", st::Delivered, false, now));
  EXPECT_TRUE(t.OnReceipt("e2", st::Delivered, false, now));

  t.Expire(now + std::chrono::seconds(61));
  EXPECT_EQ(t.TrackedCount(), 0u);
  EXPECT_FALSE(t.OnReceipt("e3", st::Delivered, false, now));
}

TEST(ReceiptTracker, APartFoundUnderSeveralKeysIsOneMatch) {
  // "10" submitted and receipted as "10" meets under all three keys (10, 16, a): still one
  // unambiguous match in the same base, so two of them teach that base.
  ReceiptTracker t{ReceiptTracker::Limits{}};
  const auto now = Clock::now();
  Deliver(t, "10", "10");
  Deliver(t, "0010", "10");
  const auto h = t.Open("hex-a", 1, now);
  t.AddPart(h, 0, "a", now);
  t.Ready(h);
  EXPECT_FALSE(t.OnReceipt("10", st::Delivered, false, now));  // "a" only in the other base
  EXPECT_EQ(Code(t.OnReceipt("a", st::Delivered, false, now)), "0");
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
    t.AddPart(h, 0, "second-id", now);
    t.Ready(h);
    EXPECT_EQ(Code(t.OnReceipt(c.receipt, st::Delivered, false, now)), c.code) << c.receipt;
    EXPECT_EQ(t.TrackedCount(), c.code[0] == '0' ? 0u : 1u) << c.receipt;
  }
}

TEST(ReceiptTracker, HeldReceiptsOfLongIdsApplyWhenTheirResponseComes) {
  // Ids beyond the inline room of a key set, and many held at once (the deque grows in blocks).
  ReceiptTracker t{ReceiptTracker::Limits{}};
  const auto now = Clock::now();
  std::vector<std::string> ids;
  for (int i = 0; i < 600; ++i) ids.push_back(std::string(i % 3 == 0 ? 120 : 30, 'q') + std::to_string(i));
  for (const std::string& id : ids) EXPECT_FALSE(t.OnReceipt(id, st::Delivered, true, now));
  EXPECT_EQ(t.HeldCount(), ids.size());
  for (const std::string& id : ids) {
    const auto h = t.Open("cb-" + id, 1, now);
    t.AddPart(h, 0, id, now);
    const auto reports = t.Ready(h);
    ASSERT_EQ(reports.size(), 1u) << id;
    EXPECT_EQ(reports[0].callbackId, "cb-" + id);
    EXPECT_EQ(reports[0].code, '0');
  }
  EXPECT_EQ(t.HeldCount(), 0u);
  EXPECT_EQ(t.TrackedCount(), 0u);
}

}  // namespace
}  // namespace tavro::driver
