// The hand-off from the driver's thread to the component's: a bounded queue per component, one
// wake-up per batch, every notification taken raised once and in order.
#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>

#include "tests/component/ComponentFixture.h"

namespace tavro {
namespace {

using namespace std::chrono_literals;

std::size_t CurrentRssBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;  // "VmRSS:   1234 kB"
  }
  return 0;
}

// A notification whose text shows up whole in the event: "unknownError" raises OnError(500, payload).
std::string Numbered(std::size_t i, std::size_t size) {
  std::string text = std::to_string(i) + ":";
  text.resize(std::max(size, text.size()), 'x');
  return text;
}

TEST_F(ComponentTest, DriverThatOutrunsTheComponentsThreadIsHeldBackAndMemoryStaysBounded) {
  // The driver's thread notifies far faster than this thread, which does not pump at all. The
  // component takes what its bound allows and answers BUSY for the rest.
  constexpr std::size_t kOffered = 200'000;
  constexpr std::size_t kPayload = 1000;
  const std::size_t rssBefore = CurrentRssBytes();
  std::size_t taken = 0;
  std::size_t busy = 0;
  std::thread driverThread([&] {
    const std::string payload(kPayload, 'p');
    for (std::size_t i = 0; i < kOffered; ++i) {
      const std::int32_t result = DriverNotify(component->InstanceNumber(), "unknownError", payload.c_str());
      ++(result == TAVRO_NOTIFY_BUSY ? busy : taken);
    }
  });
  driverThread.join();
  const std::size_t rssGrowth = CurrentRssBytes() - std::min(rssBefore, CurrentRssBytes());

  EXPECT_GT(busy, 0u);
  EXPECT_LT(taken, 10'000u);
  // 200,000 copies would be 200 MB; what may wait is a few MiB.
  EXPECT_LT(rssGrowth, std::size_t{64} << 20) << taken << " taken, " << busy << " busy";

  ASSERT_TRUE(ProcessMessagesUntil([&] { return log.lines.size() == taken; }, 5s));
  ProcessMessages();
  EXPECT_EQ(log.lines.size(), taken);
  // Caught up: the next one is taken again.
  std::int32_t after = -1;
  std::thread([&] { after = DriverNotify(component->InstanceNumber(), "unknownError", "again"); }).join();
  EXPECT_EQ(after, TAVRO_NOTIFY_TAKEN);
}

struct BoundCase {
  const char* name;
  std::size_t maxCount;
  std::size_t maxBytes;
  std::vector<std::size_t> payloadSizes;  // offered in this order, nothing pumped in between
  std::vector<std::int32_t> expected;
};

class BoundTest : public ComponentTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(BoundTest, QueueTakesWhatItsBoundsAllowAndRaisesItWhole) {
  const BoundCase& c = GetParam();
  component->SetMaxWaitingNotifications(c.maxCount);
  component->SetMaxWaitingNotificationBytes(c.maxBytes);
  std::vector<DriverNotification> notifications;
  for (std::size_t i = 0; i < c.payloadSizes.size(); ++i) {
    notifications.push_back({"unknownError", Numbered(i, c.payloadSizes[i])});
  }
  const std::vector<std::int32_t> results =
      DriverDouble::Get().NotifyFromOtherThread(component->InstanceNumber(), notifications);
  EXPECT_EQ(results, c.expected);

  std::vector<std::string> expectedLines;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (results[i] == TAVRO_NOTIFY_TAKEN) expectedLines.push_back("Error(500," + *notifications[i].payload + ")");
  }
  ProcessMessagesUntil([&] { return log.lines.size() >= expectedLines.size(); }, 5s);
  ProcessMessages();
  EXPECT_EQ(log.lines, expectedLines);
}

constexpr std::int32_t T = TAVRO_NOTIFY_TAKEN;
constexpr std::int32_t B = TAVRO_NOTIFY_BUSY;

INSTANTIATE_TEST_SUITE_P(
    Bounds, BoundTest,
    ::testing::Values(BoundCase{"count", 3, 1 << 20, {10, 10, 10, 10, 10}, {T, T, T, B, B}},
                      BoundCase{"count_below_one_is_one", 0, 1 << 20, {10, 10}, {T, B}},
                      BoundCase{"bytes", 1000, 10'000, {3000, 3000, 3000, 3000, 10}, {T, T, T, B, T}},
                      // Larger than the byte bound (and than one block of the queue): taken only when empty.
                      BoundCase{"oversized_when_empty", 1000, 10'000, {50'000, 10, 50'000}, {T, B, B}},
                      BoundCase{"oversized_behind_others", 1000, 10'000, {10, 50'000, 10}, {T, B, T}},
                      BoundCase{"empty_payloads", 2, 1 << 20, {0, 0, 0}, {T, T, B}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ComponentTest, OneWakeUpCarriesAWholeBatch) {
  constexpr int kCount = 1000;
  std::vector<DriverNotification> notifications(kCount, DriverNotification{"sendSuccess", "7;x"});
  DriverDouble::Get().NotifyFromOtherThread(component->InstanceNumber(), notifications);
  // One message on the thread's queue, not one per notification.
  EXPECT_EQ(ProcessMessages(), 1);
  EXPECT_EQ(log.lines.size(), static_cast<std::size_t>(kCount));
}

// A driver that offers again what came back BUSY, as the real one does, on several threads at
// once for one component, while this thread raises the events.
TEST_F(ComponentTest, ConcurrentDriversThatRetryBusyLoseNothingAndKeepTheirOrder) {
  constexpr int kProducers = 2;
  constexpr std::size_t kEach = 20'000;
  component->SetMaxWaitingNotifications(64);  // full often, so the bound's edge is crossed all the time
  std::atomic<std::size_t> busy{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (std::size_t i = 0; i < kEach; ++i) {
        // Sizes from empty to beyond one block of the queue.
        std::string payload = std::to_string(p) + ":" + std::to_string(i) + ":";
        payload.append((i * 37) % 5000, 'x');
        while (DriverNotify(component->InstanceNumber(), "unknownError", payload.c_str()) == TAVRO_NOTIFY_BUSY) {
          busy.fetch_add(1, std::memory_order_relaxed);
          std::this_thread::yield();
        }
      }
    });
  }
  std::array<std::size_t, kProducers> next{};
  bool inOrder = true;
  component->OnError = [&](std::int32_t, AnsiString message) {
    const std::size_t colon = message.find(':');
    const int p = std::stoi(message.substr(0, colon));
    const std::size_t i = std::stoul(message.substr(colon + 1));
    inOrder = inOrder && i == next[p] && message.size() == message.find(':', colon + 1) + 1 + (i * 37) % 5000;
    ++next[p];
  };
  const bool all = ProcessMessagesUntil([&] { return next[0] + next[1] == kProducers * kEach; }, 60s);
  for (std::thread& t : producers) t.join();
  ProcessMessages();
  EXPECT_TRUE(all);
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(next[0], kEach);
  EXPECT_EQ(next[1], kEach);
  RecordProperty("busy", std::to_string(busy.load()));
}

TEST_F(ComponentTest, HandlerThatRunsTheMessageLoopSeesEveryNotificationOnce) {
  constexpr std::size_t kCount = 3000;
  component->SetMaxWaitingNotifications(kCount);
  std::vector<DriverNotification> notifications;
  for (std::size_t i = 0; i < kCount; ++i) notifications.push_back({"unknownError", Numbered(i, 200 + i % 700)});
  // A third queued up front; the handler has the driver's thread add one more per event and
  // pumps the loop every seventh time, so drains nest while blocks are handed back and refilled.
  std::size_t fed = kCount / 3;
  DriverDouble::Get().NotifyFromOtherThread(
      component->InstanceNumber(), std::vector<DriverNotification>(notifications.begin(), notifications.begin() + fed));
  std::vector<std::string> seen;
  component->OnError = [&](std::int32_t, AnsiString message) {
    seen.push_back(message);
    if (fed < kCount) DriverDouble::Get().NotifyFromOtherThread(component->InstanceNumber(), {notifications[fed++]});
    if (seen.size() % 7 == 0) ProcessMessages();
  };
  ProcessMessagesUntil([&] { return seen.size() >= kCount; }, 10s);
  ProcessMessages();

  ASSERT_EQ(seen.size(), kCount);
  for (std::size_t i = 0; i < kCount; ++i) ASSERT_EQ(seen[i], *notifications[i].payload) << i;
}

}  // namespace
}  // namespace tavro
