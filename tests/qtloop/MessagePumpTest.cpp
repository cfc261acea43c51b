// The Qt adapter: messages posted to a thread's windows are dispatched by Qt's event loop on
// that thread, whoever posts them and whenever.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/Messages.h"
#include "qtloop/TavroMessagePump.h"

namespace tavro {
namespace {

// Each test posts kPing messages to a window and then spins Qt's event loop until the expected
// count has arrived. The fixture's handler records the WParam and the running thread before it
// hands the message to onPing, so order and thread can be checked afterwards. main supplies the
// QCoreApplication that the loop needs.
constexpr UINT kPing = WM_USER + 1;
// An upper limit, not a delay: qWaitFor returns as soon as its condition holds.
constexpr int kWaitMs = 5000;

class MessagePumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = AllocateHWnd([this](TMessage& m) {
      if (m.Msg != kPing) return;
      received.push_back(static_cast<int>(m.WParam));
      threads.push_back(std::this_thread::get_id());
      if (onPing) onPing(m);
    });
  }
  void TearDown() override { DeallocateHWnd(window); }

  HWND window = 0;
  std::vector<int> received;
  std::vector<std::thread::id> threads;
  std::function<void(TMessage&)> onPing;
};

TEST_F(MessagePumpTest, DispatchesPostsFromAnotherThreadOnTheOwnThreadInOrder) {
  TavroMessagePump pump;
  std::thread poster([this] {
    for (int i = 0; i < 100; ++i) PostMessage(window, kPing, static_cast<WPARAM>(i), 0);
  });
  // This thread is blocked here, so the posts wait in the queue until qWaitFor spins the loop.
  poster.join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 100; }, kWaitMs)) << received.size() << " of 100";
  for (int i = 0; i < 100; ++i) EXPECT_EQ(received[static_cast<std::size_t>(i)], i);
  for (const auto& id : threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(pump.Dispatched(), 100);
}

TEST_F(MessagePumpTest, DispatchesWhatWasQueuedBeforeThePumpExisted) {
  PostMessage(window, kPing, 7, 0);
  TavroMessagePump pump;
  EXPECT_TRUE(QTest::qWaitFor([&] { return received.size() == 1; }, kWaitMs));
}

TEST_F(MessagePumpTest, DispatchesWhatAHandlerPostsWhileItRuns) {
  TavroMessagePump pump;
  onPing = [this](TMessage& m) {
    // 0 posts 1, 1 posts 2 and so on up to 5, which posts nothing: six messages in total.
    if (m.WParam < 5) PostMessage(window, kPing, m.WParam + 1, 0);
  };
  PostMessage(window, kPing, 0, 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 6; }, kWaitMs)) << received.size();
  EXPECT_EQ(received.back(), 5);
}

TEST_F(MessagePumpTest, KeepsDispatchingWhenAHandlerRunsANestedEventLoop) {
  // A handler that opens a modal dialog spins a nested loop; messages must still flow there.
  TavroMessagePump pump;
  bool nestedSawSecond = false;
  onPing = [&](TMessage& m) {
    // Message 2 re-enters this handler from the nested loop; without the guard it would post and
    // wait again.
    if (m.WParam != 1) return;
    PostMessage(window, kPing, 2, 0);
    // The fixture recorded message 1 before calling onPing, so a size of 2 means the second one
    // arrived.
    nestedSawSecond = QTest::qWaitFor([&] { return received.size() == 2; }, kWaitMs);
  };
  PostMessage(window, kPing, 1, 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 2; }, kWaitMs));
  EXPECT_TRUE(nestedSawSecond);
}

}  // namespace
}  // namespace tavro

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
