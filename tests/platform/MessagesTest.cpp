/*
 * Checks the message queue mostly from a single thread: order of delivery, the descriptor, window
 * lifetime, sent and broadcast messages, and the loops that dispatch. Tests post numbered blocks
 * to windows whose procedures log them, then dispatch and compare the log, the number dispatched
 * and freedBlocks, which counts only blocks that were never delivered. The queue belongs to the
 * thread and outlasts a test, so the fixture drains it before and after each one and expects it to
 * end empty. A procedure must take its block exactly once, or the block leaks.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "MessageTestKit.h"
#include "platform/Messages.h"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using test::Delivery;
using test::freedBlocks;
using test::PostBlock;
using test::Readable;
using test::Recorder;
using test::ScopedWindow;
using test::TakeBlock;

constexpr UINT kMsg = WM_USER + 1;

class MessagesTest : public testing::Test {
 protected:
  void SetUp() override {
    // Drained first, then reset: a block freed while draining must not count for the new test.
    ProcessMessages();
    freedBlocks = 0;
  }
  void TearDown() override {
    ProcessMessages();
    EXPECT_FALSE(Readable(MessageQueueFd())) << "the test left a message queued";
  }
  std::vector<Delivery> log_;
};

TEST_F(MessagesTest, MessagesArriveInTheOrderPostedAcrossWindows) {
  ScopedWindow a(Recorder(log_, 1)), b(Recorder(log_, 2));
  struct Post {
    const ScopedWindow& window;
    int tag;
    UINT msg;
    WPARAM wParam;
  };
  const Post posts[] = {
      {a, 1, kMsg, 10}, {b, 2, kMsg + 1, 20}, {a, 1, kMsg + 2, 30}, {a, 1, kMsg, 40}, {b, 2, kMsg, 50},
  };
  std::vector<Delivery> expected;
  int block = 0;
  for (const Post& p : posts) {
    // Blocks are numbered 1 to 5 across both windows, so a swap between windows shows even where
    // msg and wParam would look alike.
    ASSERT_TRUE(PostBlock(p.window.get(), p.msg, p.wParam, ++block));
    expected.push_back({p.tag, p.msg, p.wParam, block});
  }
  EXPECT_EQ(ProcessMessages(), 5);
  EXPECT_EQ(log_, expected);
  EXPECT_EQ(freedBlocks, 0);
  EXPECT_EQ(ProcessMessages(), 0);
}

TEST_F(MessagesTest, DescriptorIsReadableExactlyWhileAMessageIsPending) {
  const int fd = MessageQueueFd();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(MessageQueueFd(), fd);
  std::vector<bool> readableDuring;
  ScopedWindow w([&](TMessage& m) {
    TakeBlock(m.LParam);
    // Records what the descriptor says from inside the procedure, when the current message has
    // already left the queue.
    readableDuring.push_back(Readable(fd));
  });
  EXPECT_FALSE(Readable(fd));
  EXPECT_FALSE(WaitForMessage(0ms));
  PostBlock(w.get(), kMsg, 0, 1);
  EXPECT_TRUE(Readable(fd));
  EXPECT_TRUE(WaitForMessage(0ms));
  PostBlock(w.get(), kMsg, 0, 2);
  PostBlock(w.get(), kMsg, 0, 3);
  EXPECT_TRUE(Readable(fd));
  EXPECT_EQ(ProcessMessages(), 3);
  // Readable while a later message waits, not any more while the last one is handled.
  EXPECT_EQ(readableDuring, (std::vector<bool>{true, true, false}));
  EXPECT_FALSE(Readable(fd));
  EXPECT_FALSE(WaitForMessage(0ms));
}

TEST_F(MessagesTest, APostToADeadWindowFailsAndFreesWhatItCarried) {
  HWND destroyed = AllocateHWnd(Recorder(log_, 1));
  DeallocateHWnd(destroyed);
  struct Target {
    const char* what;
    HWND window;
  };
  const Target targets[] = {
      {"destroyed window", destroyed},
      {"handle 0", 0},
      {"handle never issued", UINT64_MAX},
  };
  int expectedFreed = 0;
  for (const Target& t : targets) {
    // A refused post still owns up to its block: the deleter runs once before PostBlock returns,
    // so the count rises by one per target. The post below carries no block and no deleter and
    // must leave the count alone.
    EXPECT_FALSE(PostBlock(t.window, kMsg, 0, 1)) << t.what;
    EXPECT_EQ(freedBlocks, ++expectedFreed) << t.what;
    EXPECT_FALSE(PostMessage(t.window, kMsg, 0, 0)) << t.what << " without a deleter";
    EXPECT_EQ(SendMessage(t.window, kMsg, 0, 0), 0) << t.what;
  }
  EXPECT_FALSE(Readable(MessageQueueFd()));
  EXPECT_EQ(ProcessMessages(), 0);
  EXPECT_TRUE(log_.empty());
}

TEST_F(MessagesTest, DestroyingAWindowFreesWhatWasQueuedForIt) {
  ScopedWindow b(Recorder(log_, 2));
  HWND a = AllocateHWnd(Recorder(log_, 1));
  PostBlock(a, kMsg, 0, 1);
  PostBlock(b.get(), kMsg, 0, 2);
  PostBlock(a, kMsg, 0, 3);
  PostBlock(b.get(), kMsg, 0, 4);
  PostBlock(a, kMsg, 0, 5);
  DeallocateHWnd(a);
  // Blocks 1, 3 and 5 were for a and are freed at once, without a dispatch. Blocks 2 and 4 for b
  // keep their places.
  EXPECT_EQ(freedBlocks, 3);
  DeallocateHWnd(a);  // a second time is harmless
  EXPECT_TRUE(Readable(MessageQueueFd()));
  EXPECT_EQ(ProcessMessages(), 2);
  EXPECT_EQ(log_, (std::vector<Delivery>{{2, kMsg, 0, 2}, {2, kMsg, 0, 4}}));

  // With nothing else queued, the descriptor goes quiet with the window.
  HWND c = AllocateHWnd(Recorder(log_, 3));
  PostBlock(c, kMsg, 0, 6);
  DeallocateHWnd(c);
  // The three from before plus block 6.
  EXPECT_EQ(freedBlocks, 4);
  EXPECT_FALSE(Readable(MessageQueueFd()));
}

TEST_F(MessagesTest, HandlesAreNeverReused) {
  const HWND first = AllocateHWnd(nullptr);
  DeallocateHWnd(first);
  std::set<HWND> seen{first};
  HWND previous = first;
  for (int i = 0; i < 1000; ++i) {
    const HWND h = AllocateHWnd(nullptr);
    DeallocateHWnd(h);
    EXPECT_NE(h, 0u);
    // Handles grow strictly, which is stronger than being unique: a stale handle can't come to
    // mean a newer window.
    EXPECT_GT(h, previous);
    EXPECT_TRUE(seen.insert(h).second);
    previous = h;
  }
  ScopedWindow live(Recorder(log_, 1));
  EXPECT_FALSE(PostBlock(first, kMsg, 0, 1));
  EXPECT_EQ(freedBlocks, 1);
}

TEST_F(MessagesTest, AProcedureMayDestroyItsOwnWindowWhileItRuns) {
  HWND self = 0;
  std::vector<std::string> seen;
  // State owned by the procedure itself: it must outlive the call that destroys the window.
  auto state = std::make_shared<std::string>("still here");
  self = AllocateHWnd([&, state](TMessage& m) {
    TakeBlock(m.LParam);
    // Destroys the window whose procedure is running. Blocks 2 and 4, still queued for it, are
    // freed here, and the queue must keep the procedure alive until this call returns, as the next
    // line reads its captured state.
    DeallocateHWnd(self);
    seen.push_back(*state);
  });
  ScopedWindow other(Recorder(log_, 2));
  PostBlock(self, kMsg, 0, 1);
  PostBlock(self, kMsg, 0, 2);
  PostBlock(other.get(), kMsg, 0, 3);
  PostBlock(self, kMsg, 0, 4);
  // Block 1 for self and block 3 for other; messages freed with their window don't count as
  // dispatched.
  EXPECT_EQ(ProcessMessages(), 2);
  EXPECT_EQ(seen, (std::vector<std::string>{"still here"}));
  EXPECT_EQ(log_, (std::vector<Delivery>{{2, kMsg, 0, 3}}));
  EXPECT_EQ(freedBlocks, 2);
  // Only the local pointer is left once the dispatch has let go of the procedure.
  EXPECT_EQ(state.use_count(), 1) << "the destroyed window still holds its procedure";
}

TEST_F(MessagesTest, AProcedureMayDestroyAnotherWindowWithMessagesInTheSameBatch) {
  HWND victim = AllocateHWnd(Recorder(log_, 2));
  ScopedWindow killer([&](TMessage& m) {
    log_.push_back({1, m.Msg, m.WParam, TakeBlock(m.LParam)});
    // Block 2 triggers this and frees 3 and 4, which were already queued behind it. Block 5 calls
    // it again on a dead handle, which does nothing. Three messages are dispatched in all: 1, 2
    // and 5.
    DeallocateHWnd(victim);
  });
  PostBlock(victim, kMsg, 0, 1);
  PostBlock(killer.get(), kMsg, 0, 2);
  PostBlock(victim, kMsg, 0, 3);
  PostBlock(victim, kMsg, 0, 4);
  PostBlock(killer.get(), kMsg, 0, 5);
  EXPECT_EQ(ProcessMessages(), 3);
  EXPECT_EQ(log_, (std::vector<Delivery>{{2, kMsg, 0, 1}, {1, kMsg, 0, 2}, {1, kMsg, 0, 5}}));
  EXPECT_EQ(freedBlocks, 2);
}

TEST_F(MessagesTest, MessagesPostedWhileDispatchingFollowThoseAlreadyQueued) {
  ScopedWindow b(Recorder(log_, 2));
  // Filled in after the window exists, because the procedure has to post to its own handle and
  // can't know it while being constructed.
  HWND a = 0;
  ScopedWindow aw([&](TMessage& m) {
    const int block = TakeBlock(m.LParam);
    log_.push_back({1, m.Msg, m.WParam, block});
    if (block == 1) {
      // Block 2 is already waiting, so 3 and 4 go behind it. The same ProcessMessages call goes on
      // to dispatch them too, hence 4 below.
      PostBlock(a, kMsg, 0, 3);
      PostBlock(b.get(), kMsg, 0, 4);
    }
  });
  a = aw.get();
  PostBlock(a, kMsg, 0, 1);
  PostBlock(a, kMsg, 0, 2);
  EXPECT_EQ(ProcessMessages(), 4);
  EXPECT_EQ(log_, (std::vector<Delivery>{{1, kMsg, 0, 1}, {1, kMsg, 0, 2}, {1, kMsg, 0, 3}, {2, kMsg, 0, 4}}));
}

TEST_F(MessagesTest, ReentrantProcessMessagesKeepsTheOrder) {
  int nested = -1;
  ScopedWindow b(Recorder(log_, 2));
  ScopedWindow a([&](TMessage& m) {
    const int block = TakeBlock(m.LParam);
    log_.push_back({1, m.Msg, 0, block});
    if (block == 1) {
      // The nested call takes over blocks 2 and 3 while block 1 is still being handled. They are
      // logged before the entry with wParam 1, and the outer call finds nothing left.
      nested = ProcessMessages();
      log_.push_back({1, m.Msg, 1, block});  // back in the first message's handler
    }
  });
  PostBlock(a.get(), kMsg, 0, 1);
  PostBlock(b.get(), kMsg, 0, 2);
  PostBlock(a.get(), kMsg, 0, 3);
  ProcessMessages();
  EXPECT_EQ(nested, 2);
  EXPECT_EQ(log_, (std::vector<Delivery>{{1, kMsg, 0, 1}, {2, kMsg, 0, 2}, {1, kMsg, 0, 3}, {1, kMsg, 1, 1}}));
}

TEST_F(MessagesTest, AnExceptionFromAProcedureLeavesTheRestQueued) {
  ScopedWindow w([&](TMessage& m) {
    const int block = TakeBlock(m.LParam);
    // The block was taken before the throw, so it doesn't leak. The message itself is already off
    // the queue: the next ProcessMessages starts with block 2 and doesn't retry block 1.
    if (block == 1) throw std::runtime_error("handler failed");
    log_.push_back({1, m.Msg, m.WParam, block});
  });
  PostBlock(w.get(), kMsg, 0, 1);
  PostBlock(w.get(), kMsg, 0, 2);
  EXPECT_THROW(ProcessMessages(), std::runtime_error);
  EXPECT_TRUE(Readable(MessageQueueFd()));
  EXPECT_EQ(ProcessMessages(), 1);
  EXPECT_EQ(log_, (std::vector<Delivery>{{1, kMsg, 0, 2}}));
}

TEST_F(MessagesTest, DefaultAnswersAndSentMessages) {
  struct Case {
    UINT msg;
    LRESULT answer;
  };
  const Case cases[] = {{WM_QUERYENDSESSION, 1}, {WM_ENDSESSION, 0}, {WM_USER, 0}, {0, 0}, {0x9E78, 0}};
  // A window without a procedure must answer just as DefWindowProc does.
  ScopedWindow bare(nullptr);
  std::vector<UINT> forwarded;
  ScopedWindow forwarding([&](TMessage& m) {
    forwarded.push_back(m.Msg);
    // The default answer is asked for with window 0, so for these messages it can't depend on the
    // window.
    m.Result = DefWindowProc(0, m.Msg, m.WParam, m.LParam);
  });
  for (const Case& c : cases) {
    EXPECT_EQ(DefWindowProc(bare.get(), c.msg, 7, 8), c.answer) << "message " << c.msg;
    EXPECT_EQ(SendMessage(bare.get(), c.msg, 7, 8), c.answer) << "message " << c.msg;
    EXPECT_EQ(SendMessage(forwarding.get(), c.msg, 7, 8), c.answer) << "message " << c.msg;
  }
  EXPECT_EQ(forwarded.size(), std::size(cases));

  ScopedWindow answering([](TMessage& m) { m.Result = static_cast<LRESULT>(m.WParam) * 1000 + m.LParam; });
  // 42 * 1000 - 7 = 41993, so wParam, a negative lParam and the result all pass through a sent
  // message unchanged.
  EXPECT_EQ(SendMessage(answering.get(), kMsg, 42, -7), 41993);
  EXPECT_FALSE(Readable(MessageQueueFd())) << "a sent message is not queued";
}

TEST_F(MessagesTest, BroadcastReachesEveryLiveWindowOfThisThreadOnly) {
  std::vector<int> got;
  auto answer = [&](int tag) {
    return [&got, tag](TMessage& m) {
      got.push_back(tag);
      m.Result = DefWindowProc(0, m.Msg, m.WParam, m.LParam);
    };
  };
  ScopedWindow a(answer(1)), b(answer(2));
  HWND dead = AllocateHWnd(answer(3));
  DeallocateHWnd(dead);

  std::promise<HWND> created;
  std::promise<void> broadcastDone;
  std::vector<int> foreignGot;  // touched by the other thread only, read after join
  std::thread other([&] {
    ScopedWindow d([&](TMessage&) { foreignGot.push_back(4); });
    created.set_value(d.get());
    // Holds the other window alive during the broadcast. The ProcessMessages after it would run
    // the procedure if the broadcast had wrongly been queued for this thread.
    broadcastDone.get_future().wait_for(5s);
    ProcessMessages();
  });
  const HWND foreign = created.get_future().get();

  BroadcastMessage(WM_QUERYENDSESSION, 0, 0);
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  // A window of another thread: its procedure never runs on this one.
  EXPECT_EQ(SendMessage(foreign, WM_QUERYENDSESSION, 0, 0), 0);
  broadcastDone.set_value();
  other.join();
  EXPECT_TRUE(foreignGot.empty());
}

TEST_F(MessagesTest, WaitForMessageWakesForAPostFromAnotherThread) {
  ScopedWindow w(Recorder(log_, 1));
  EXPECT_FALSE(WaitForMessage(20ms));
  // A negative wait is accepted and, with nothing queued, gives false like any wait that runs out.
  EXPECT_FALSE(WaitForMessage(-5ms));
  std::thread poster([&] { PostBlock(w.get(), kMsg, 0, 1); });
  EXPECT_TRUE(WaitForMessage(5s));
  poster.join();
  EXPECT_EQ(ProcessMessages(), 1);
}

TEST_F(MessagesTest, ProcessMessagesUntilStopsAtTheMessageThatSatisfiesIt) {
  ScopedWindow w(Recorder(log_, 1));
  for (int i = 1; i <= 5; ++i) PostBlock(w.get(), kMsg, 0, i);

  // The condition is tested before the first dispatch, so one that already holds leaves all five
  // messages queued.
  EXPECT_TRUE(ProcessMessagesUntil([] { return true; }, 5s));
  EXPECT_TRUE(log_.empty()) << "nothing is dispatched once done";

  // It is tested again after each message: the call stops after the third, and blocks 4 and 5
  // remain for the next one.
  EXPECT_TRUE(ProcessMessagesUntil([&] { return log_.size() == 3; }, 5s));
  EXPECT_EQ(log_.size(), 3u);
  EXPECT_TRUE(Readable(MessageQueueFd()));
  EXPECT_EQ(ProcessMessages(), 2);

  EXPECT_FALSE(ProcessMessagesUntil([] { return false; }, 30ms));
  // An empty condition counts as never met, so the result is false once the time is up.
  EXPECT_FALSE(ProcessMessagesUntil(nullptr, 0ms));
}

TEST_F(MessagesTest, ProcessMessagesUntilSeesAConditionAnotherThreadSets) {
  std::atomic<bool> flag{false};
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    flag = true;
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ProcessMessagesUntil([&] { return flag.load(); }, 5s));
  // Seen while waiting, not only when the time was up.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  setter.join();
}

// Posts "quit with -1" to the window if the test has not finished in time, so a loop that
// never returns fails the test instead of hanging it.
class Watchdog {
 public:
  explicit Watchdog(HWND window)
      : thread_([this, window] {
          std::unique_lock lock(mutex_);
          // The wait tests done_ under the lock, so a test that finishes before the thread gets
          // here ends the wait at once. wait_for returns false only when the time is up with done_
          // still unset.
          if (!cv_.wait_for(lock, 5s, [this] { return done_; })) PostMessage(window, kMsg + 99, 0, 0);
        }) {}
  ~Watchdog() {
    {
      // done_ changes under the mutex, so the change can't slip in between the thread's test and
      // its sleep. The lock is released before the notify, letting the thread wake straight into
      // it.
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  // Declared last, because members are built in this order and the thread uses the mutex, the
  // condition variable and done_ as soon as it starts.
  std::thread thread_;
};

TEST_F(MessagesTest, RunMessageLoopReturnsTheQuitCode) {
  int handled = 0;
  ScopedWindow w([&](TMessage& m) {
    // The watchdog's message carries no block, so it is dealt with before TakeBlock. Its -1
    // differs from the codes expected below.
    if (m.Msg == kMsg + 99) return PostQuitMessage(-1);
    const int block = TakeBlock(m.LParam);
    ++handled;
    if (block == 2) PostQuitMessage(7);
    if (block == 10) PostQuitMessage(3);
  });
  // Declared after the window, so it is destroyed first and its thread is joined while the window
  // still exists. Its 5 seconds cover both loops together.
  Watchdog watchdog(w.get());
  for (int i = 1; i <= 3; ++i) PostBlock(w.get(), kMsg, 0, i);
  // Block 2 asks for the quit and the loop returns without touching block 3, which the
  // ProcessMessages below then handles.
  EXPECT_EQ(RunMessageLoop(), 7);
  EXPECT_EQ(handled, 2);
  EXPECT_EQ(ProcessMessages(), 1) << "what was posted after the quit stays queued";

  // An idle loop wakes for a post from another thread.
  std::thread poster([&] {
    std::this_thread::sleep_for(10ms);
    PostBlock(w.get(), kMsg, 0, 10);
  });
  EXPECT_EQ(RunMessageLoop(), 3);
  poster.join();
}

}  // namespace
}  // namespace tavro
