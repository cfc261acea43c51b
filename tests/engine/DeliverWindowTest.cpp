// The window of unanswered deliver_sm: out-of-order and repeated answers, wrap-around of the
// sequence numbers, and giving up on old ones.
#include <gtest/gtest.h>

#include "engine/DeliverWindow.h"

namespace tavro::engine {
namespace {

using Clock = DeliverWindow::Clock;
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
    EXPECT_EQ(window.Answer(s.seq).has_value(), s.known) << "seq " << s.seq;
    EXPECT_EQ(window.Outstanding(), s.outstandingAfter) << "after seq " << s.seq;
  }
  EXPECT_EQ(window.Add(t), 6u);
}

TEST(DeliverWindow, SequenceNumbersWrapToOne) {
  DeliverWindow window(0x7FFFFFFE);
  const auto t = Clock::now();
  EXPECT_EQ(window.Add(t), 0x7FFFFFFFu);
  EXPECT_EQ(window.Add(t), 1u);
  EXPECT_EQ(window.Add(t), 2u);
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

  const auto expired = window.ExpireSentBefore(t0 + seconds(2));
  EXPECT_EQ(expired.count, 2u);
  EXPECT_EQ(expired.lowest, 1u);
  EXPECT_EQ(window.Outstanding(), 1u);
  EXPECT_FALSE(window.Answer(1)) << "given up on";
  EXPECT_EQ(window.ExpireSentBefore(t0 + seconds(4)).count, 0u);
  EXPECT_TRUE(window.Answer(4));
}

// A delivery stays in the window until its answer hands it back (to be sent again after a
// temporary error); what is given up on goes to the caller, so its octets can be released.
TEST(DeliverWindow, KeepsEachDeliveryUntilItIsAnsweredOrGivenUp) {
  DeliverWindow window;
  const auto t0 = Clock::now();
  for (const char* pdu : {"first", "second", "third", "fourth"}) {
    Delivery d;
    d.pdu = pdu;
    window.Add(t0, std::move(d));
  }
  EXPECT_EQ(window.Newest().pdu, "fourth");
  EXPECT_EQ(window.Bytes(), 22u);
  const auto second = window.Answer(2);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->pdu, "second");
  EXPECT_EQ(window.Bytes(), 16u);

  std::vector<std::string> givenUp;
  const auto keep = [&](Delivery&& d) { givenUp.push_back(d.pdu); };
  EXPECT_EQ(window.ExpireSentBefore(t0, keep).count, 3u);
  EXPECT_EQ(givenUp, (std::vector<std::string>{"first", "third", "fourth"}));
  EXPECT_EQ(window.Bytes(), 0u);

  Delivery late;
  late.pdu = "late";
  window.Add(t0, std::move(late));
  givenUp.clear();
  window.Clear(keep);
  EXPECT_EQ(givenUp, (std::vector<std::string>{"late"}));
  EXPECT_EQ(window.Outstanding(), 0u);
}

}  // namespace
}  // namespace tavro::engine
