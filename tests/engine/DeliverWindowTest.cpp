// The window of unanswered deliver_sm: out-of-order and repeated answers, wrap-around of the
// sequence numbers, and giving up on old ones.
#include <gtest/gtest.h>

#include "engine/DeliverWindow.h"

namespace tavro::engine {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

TEST(DeliverWindow, AnswersInAnyOrderEachOnce) {
  DeliverWindow window;
  const auto t = Clock::now();
  std::vector<std::uint32_t> seqs;
  for (int i = 0; i < 5; ++i) seqs.push_back(window.Add(t));
  EXPECT_EQ(seqs, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));

  struct Step {
    std::uint32_t seq;
    bool known;
    std::size_t outstandingAfter;
  };
  const Step steps[] = {
      {3, true, 4},  {3, false, 4},  // repeated
      {9, false, 4}, {0, false, 4},  // never sent
      {1, true, 3},  {2, true, 2},   // the front moves past 3 as well
      {5, true, 1},  {4, true, 0},  {4, false, 0},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(window.Answer(s.seq) != nullptr, s.known) << "seq " << s.seq;
    EXPECT_EQ(window.Outstanding(), s.outstandingAfter) << "after seq " << s.seq;
  }
  EXPECT_EQ(window.Add(t), 6u);
}

TEST(DeliverWindow, SequenceNumbersWrapToOne) {
  // The argument is the last number used, not the next: the first Add gives 0x7FFFFFFF. The one
  // after gives 1, because 0 is skipped.
  DeliverWindow window(0x7FFFFFFE);
  const auto t = Clock::now();
  EXPECT_EQ(window.Add(t), 0x7FFFFFFFu);
  EXPECT_EQ(window.Add(t), 1u);
  EXPECT_EQ(window.Add(t), 2u);
  // Here 2 was sent after 0x7FFFFFFF although it is smaller, so the window must go by the order of
  // sending, not by numeric value.
  EXPECT_TRUE(window.Answer(2));
  EXPECT_TRUE(window.Answer(0x7FFFFFFF));
  EXPECT_FALSE(window.Answer(0x7FFFFFFE));
  EXPECT_EQ(window.Outstanding(), 1u);
  EXPECT_TRUE(window.Answer(1));
  EXPECT_EQ(window.Outstanding(), 0u);
}

TEST(DeliverWindow, ExpiresTheOldUnansweredOnes) {
  DeliverWindow window;
  const auto t0 = Clock::now();
  window.Add(t0);               // 1
  window.Add(t0 + seconds(1));  // 2, answered
  window.Add(t0 + seconds(2));  // 3
  window.Add(t0 + seconds(5));  // 4
  ASSERT_TRUE(window.Answer(2));

  // The limit is inclusive: 3 was sent exactly at t0 + 2 s and expires along with 1. Number 2 is
  // not counted because it was answered, which gives a count of 2 and leaves only 4.
  const auto expired = window.ExpireSentBefore(t0 + seconds(2));
  EXPECT_EQ(expired.count, 2u);
  EXPECT_EQ(expired.lowest, 1u);
  EXPECT_EQ(window.Outstanding(), 1u);
  EXPECT_FALSE(window.Answer(1)) << "given up on";
  EXPECT_EQ(window.ExpireSentBefore(t0 + seconds(4)).count, 0u);
  EXPECT_TRUE(window.Answer(4));
}

// A delivery stays in the window until its answer hands it back (to be sent again after a
// temporary error); what is given up on comes back as its octets, or as a copy when it had been
// refused before, so that its retries can end.
TEST(DeliverWindow, KeepsEachDeliveryUntilItIsAnsweredOrGivenUp) {
  DeliverWindow window;
  const auto t0 = Clock::now();
  for (const char* pdu : {"first", "second", "third", "fourth"}) {
    Delivery d;
    d.pdu = pdu;
    d.refusals = std::string(pdu) == "third" ? 1 : 0;
    window.Add(t0, d);
  }
  EXPECT_EQ(window.Bytes(), 22u);
  const Delivery* second = window.Answer(2);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->pdu, "second");
  EXPECT_EQ(window.Bytes(), 16u);

  const auto gone = window.ExpireSentBefore(t0);
  EXPECT_EQ(gone.count, 3u);
  EXPECT_EQ(gone.lowest, 1u);
  EXPECT_EQ(gone.bytes, 11u) << "first and fourth";
  ASSERT_EQ(gone.refused.size(), 1u);
  EXPECT_EQ(gone.refused[0].pdu, "third");
  EXPECT_EQ(window.Bytes(), 0u);

  Delivery late;
  late.pdu = "late";
  window.Add(t0, late);
  EXPECT_EQ(window.Clear().bytes, 4u);
  EXPECT_EQ(window.Outstanding(), 0u);
  EXPECT_EQ(window.Bytes(), 0u);
}

}  // namespace
}  // namespace tavro::engine
