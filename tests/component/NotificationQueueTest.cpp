// The notification queue on its own: records of every size around its block boundaries come out
// whole and in order, round after round as blocks are handed back and filled again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component/NotificationQueue.h"

namespace tavro {
namespace {

struct Drained {
  std::vector<std::string> commands;
  std::vector<std::string> payloads;
};

Drained DrainAll(NotificationQueue& queue) {
  Drained out;
  while (queue.Drain(100, [&](std::string_view command, std::string_view payload) {
    out.commands.emplace_back(command);
    out.payloads.emplace_back(payload);
  })) {
  }
  return out;
}

std::string Text(std::size_t round, std::size_t i, std::size_t size) {
  std::string text(size, static_cast<char>('a' + (round + i) % 26));
  if (size > 0) text.front() = static_cast<char>('0' + i % 10);
  if (size > 1) text.back() = static_cast<char>('0' + round % 10);
  return text;
}

TEST(NotificationQueueTest, RecordsOfEverySizeComeOutWholeRoundAfterRound) {
  NotificationQueue queue;
  queue.SetMaxCount(100'000);
  queue.SetMaxBytes(std::size_t{1} << 30);
  for (std::size_t round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> payloads;
    std::vector<std::string> commands;
    // Every size from 0 to past two blocks in steps that hit each alignment, then a few large ones.
    for (std::size_t size = round; size < 9000; size += 13) payloads.push_back(Text(round, payloads.size(), size));
    for (std::size_t size : {std::size_t{65'536}, std::size_t{0}, std::size_t{200'000}}) {
      payloads.push_back(Text(round, payloads.size(), size));
    }
    for (std::size_t i = 0; i < payloads.size(); ++i) commands.push_back(Text(round, i, i % 20));

    std::size_t wakes = 0;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      const auto result = queue.Push(commands[i], payloads[i]);
      ASSERT_NE(result, NotificationQueue::PushResult::Full) << i;
      wakes += result == NotificationQueue::PushResult::TakenWake;
    }
    EXPECT_EQ(wakes, 1u);  // idle to busy once

    const Drained out = DrainAll(queue);
    EXPECT_EQ(out.commands, commands);
    ASSERT_EQ(out.payloads.size(), payloads.size());
    for (std::size_t i = 0; i < payloads.size(); ++i) ASSERT_EQ(out.payloads[i], payloads[i]) << i;
    EXPECT_TRUE(DrainAll(queue).payloads.empty());
  }
}

TEST(NotificationQueueTest, DrainThatStopsEarlyAsksForAnotherWakeUpUnlessAProducerGaveOne) {
  NotificationQueue queue;
  for (int i = 0; i < 5; ++i) queue.Push("c", std::to_string(i));
  std::vector<std::string> seen;
  const auto record = [&](std::string_view, std::string_view payload) { seen.emplace_back(payload); };

  EXPECT_TRUE(queue.Drain(2, record));                                    // three left, nobody woke for them
  EXPECT_EQ(queue.Push("c", "5"), NotificationQueue::PushResult::Taken);  // the drain's re-arm counts
  NotificationQueue::PushResult duringDrain = NotificationQueue::PushResult::Full;
  const bool askedAgain = queue.Drain(2, [&](std::string_view c, std::string_view p) {
    record(c, p);
    if (seen.size() == 3) duringDrain = queue.Push("c", "6");
  });
  EXPECT_EQ(duringDrain, NotificationQueue::PushResult::TakenWake);  // the drain cleared the flag
  EXPECT_FALSE(askedAgain);                                          // the producer's wake-up covers what is left
  EXPECT_FALSE(queue.Drain(100, record));
  EXPECT_EQ(seen, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6"}));
  EXPECT_EQ(queue.Push("c", "7"), NotificationQueue::PushResult::TakenWake);
}

}  // namespace
}  // namespace tavro
