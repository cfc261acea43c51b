/*
 * Checks the message queue when several threads post, own windows or end while messages are in
 * flight. Threads post numbered heap blocks with PostBlock, the window procedure takes each one
 * with TakeBlock on the thread that owns the window, and a block that can't be delivered goes to
 * FreeBlock. Only FreeBlock adds to freedBlocks, so the counter tells undelivered blocks from
 * handled ones. Counters touched by a procedure are plain ints where one thread alone uses them or
 * a join comes before the read; those shared by running threads are atomic.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "MessageTestKit.h"
#include "platform/Messages.h"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using test::freedBlocks;
using test::PostBlock;
using test::Readable;
using test::ScopedWindow;
using test::TakeBlock;

constexpr UINT kMsg = WM_USER + 2;

class MessageThreadsTest : public testing::Test {
 protected:
  void SetUp() override {
    // Draining comes before the reset, so that nothing left from earlier on this thread's queue
    // can add to the new count.
    ProcessMessages();
    freedBlocks = 0;
  }
  void TearDown() override {
    ProcessMessages();
    EXPECT_FALSE(Readable(MessageQueueFd()));
  }
};

TEST_F(MessageThreadsTest, PostsFromManyThreadsKeepEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 25000;
  constexpr int kLater = 500;
  std::vector<int> last(kThreads, -1);
  int received = 0, outOfOrder = 0, wrongThread = 0;
  const auto me = std::this_thread::get_id();
  // Two windows of one thread share its queue: each sender's order holds across both.
  auto check = [&](TMessage& m) {
    const int seq = TakeBlock(m.LParam);
    if (std::this_thread::get_id() != me) ++wrongThread;
    // WParam is the sender's index and last starts at -1, so each sender's first block must be 0
    // and each later one exactly one more. A lost, repeated or overtaken message shows up as a
    // mismatch.
    if (seq != last[m.WParam] + 1) ++outOfOrder;
    last[m.WParam] = seq;
    ++received;
  };
  ScopedWindow a(check), b(check);

  auto send = [&](int from, int to) {
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
      senders.emplace_back([&, t, from, to] {
        // Odd numbers go to a and even ones to b, so consecutive messages of a sender always
        // change windows.
        for (int i = from; i < to; ++i) PostBlock((i % 2 ? a : b).get(), kMsg, static_cast<WPARAM>(t), i);
      });
    }
    return senders;
  };

  auto senders = send(0, kPerThread);
  EXPECT_TRUE(ProcessMessagesUntil([&] { return received == kThreads * kPerThread; }, 30s));
  for (auto& s : senders) s.join();
  EXPECT_EQ(received, kThreads * kPerThread);
  EXPECT_FALSE(Readable(MessageQueueFd()));

  // Posted while this thread is not dispatching: readable until it has dispatched them all.
  senders = send(kPerThread, kPerThread + kLater);
  // With the senders joined before any dispatch, all 4 * 500 = 2000 messages are queued, and one
  // ProcessMessages call must return that exact count.
  for (auto& s : senders) s.join();
  EXPECT_TRUE(Readable(MessageQueueFd()));
  EXPECT_EQ(ProcessMessages(), kThreads * kLater);
  EXPECT_FALSE(Readable(MessageQueueFd()));

  EXPECT_EQ(outOfOrder, 0);
  EXPECT_EQ(wrongThread, 0);
  EXPECT_EQ(freedBlocks, 0);
}

TEST_F(MessageThreadsTest, AWindowOfAnotherThreadGetsItsMessagesOnThatThread) {
  constexpr int kCount = 1000;
  std::promise<HWND> created;
  std::vector<int> got;
  std::thread::id ownerId;
  int wrongThread = 0;
  std::thread owner([&] {
    ownerId = std::this_thread::get_id();
    ScopedWindow w([&](TMessage& m) {
      got.push_back(TakeBlock(m.LParam));
      if (std::this_thread::get_id() != ownerId) ++wrongThread;
    });
    // The handle is handed over only once the window exists, so the main thread can't post too
    // early.
    created.set_value(w.get());
    ProcessMessagesUntil([&] { return got.size() == kCount; }, 10s);
  });
  const HWND window = created.get_future().get();
  for (int i = 0; i < kCount; ++i) PostBlock(window, kMsg, 0, i);
  // The join also makes got, ownerId and wrongThread readable here, since the owner thread writes
  // them without a lock.
  owner.join();

  ASSERT_EQ(got.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(got[i], i);
  EXPECT_EQ(wrongThread, 0);
  EXPECT_FALSE(PostBlock(window, kMsg, 0, 0)) << "the window went with its scope";
  EXPECT_EQ(freedBlocks, 1);
}

TEST_F(MessageThreadsTest, AThreadThatEndsFreesWhatIsQueuedForIt) {
  constexpr int kQueued = 50;
  std::promise<HWND> created;
  std::promise<void> posted;
  auto procedureState = std::make_shared<int>(0);
  std::thread owner([&] {
    // A window its thread never destroys, and messages it never dispatches.
    created.set_value(AllocateHWnd([procedureState](TMessage& m) { TakeBlock(m.LParam); }));
    // Keeps the owner alive, without dispatching, until the 50 posts are in. It then ends with all
    // of them still queued.
    posted.get_future().wait_for(5s);
  });
  const HWND window = created.get_future().get();
  for (int i = 0; i < kQueued; ++i) ASSERT_TRUE(PostBlock(window, kMsg, 0, i));
  posted.set_value();
  owner.join();

  EXPECT_EQ(freedBlocks, kQueued);
  // The procedure's copy of the shared pointer was the only other one, so a count of 1 means the
  // procedure was destroyed with its thread.
  EXPECT_EQ(procedureState.use_count(), 1) << "the ended thread's window still holds its procedure";
  EXPECT_FALSE(PostBlock(window, kMsg, 0, 0));
  EXPECT_EQ(freedBlocks, kQueued + 1);
}

TEST_F(MessageThreadsTest, PostingDoesNotWaitForTheOwnersWork) {
  constexpr int kCount = 1000;
  int received = 0;
  bool postedWhileBusy = false;
  std::thread poster;
  HWND self = 0;
  ScopedWindow w([&](TMessage& m) {
    TakeBlock(m.LParam);
    // Only the first message, block -1, starts the poster. The procedure then waits for it, so a
    // post that needed this thread to return or dispatch would run into the 5 seconds.
    if (received++ == 0) {
      // Still inside this procedure: another thread's posts must complete all the same.
      std::promise<void> done;
      auto finished = done.get_future();
      poster = std::thread([&, promise = std::move(done)]() mutable {
        for (int i = 0; i < kCount; ++i) PostBlock(self, kMsg, 0, i);
        promise.set_value();
      });
      postedWhileBusy = finished.wait_for(5s) == std::future_status::ready;
    }
  });
  self = w.get();
  PostBlock(self, kMsg, 0, -1);
  // The first message plus the 1000 posted from the other thread make 1001.
  EXPECT_TRUE(ProcessMessagesUntil([&] { return received == kCount + 1; }, 10s));
  poster.join();
  EXPECT_TRUE(postedWhileBusy);
  EXPECT_EQ(received, kCount + 1);
}

TEST_F(MessageThreadsTest, PostsRacingTheWindowsDestructionAreDeliveredOrFreedOnce) {
  constexpr int kPosters = 3;
  std::atomic<int> attempts{0}, refused{0};
  std::atomic<bool> stop{false};
  int delivered = 0;
  const HWND window = AllocateHWnd([&](TMessage& m) {
    TakeBlock(m.LParam);
    ++delivered;
  });
  std::vector<std::thread> posters;
  for (int t = 0; t < kPosters; ++t) {
    posters.emplace_back([&] {
      while (!stop.load()) {
        attempts.fetch_add(1);
        if (!PostBlock(window, kMsg, 0, 0)) refused.fetch_add(1);
      }
    });
  }
  EXPECT_TRUE(ProcessMessagesUntil([&] { return delivered >= 2000; }, 10s));
  // Runs while the posters are still busy, so a post may land just before it, and be freed with
  // the window, or just after it, and be refused.
  DeallocateHWnd(window);
  // Keep posting at the dead window for a moment: every post must fail and free its block.
  const int refusedBefore = refused.load();
  EXPECT_TRUE(ProcessMessagesUntil([&] { return refused.load() >= refusedBefore + 100; }, 10s));
  stop = true;
  for (auto& p : posters) p.join();
  ProcessMessages();

  EXPECT_GE(refused.load(), 100);
  // Each refused post frees its block, and blocks still queued at the destruction are freed
  // without a refusal, so freed may exceed refused but not fall below it.
  EXPECT_LE(refused.load(), freedBlocks.load());
  // Every attempt ends in exactly one of the two counts. A lost block would make the sum too
  // small, and one both delivered and freed too large.
  EXPECT_EQ(delivered + freedBlocks.load(), attempts.load());
}

TEST_F(MessageThreadsTest, HandlesAreUniqueAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::vector<HWND>> handles(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const HWND h = AllocateHWnd(nullptr);
        handles[t].push_back(h);
        // Odd rounds destroy their window, even ones leave it to the end of the thread, so both
        // ways of ending are covered by the final posts.
        if (i % 2) DeallocateHWnd(h);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<HWND> all;
  for (const auto& list : handles) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(all.count(0), 0u);
  // The windows those threads left behind went with them.
  for (const auto& list : handles) {
    for (HWND h : list) EXPECT_FALSE(PostMessage(h, kMsg, 0, 0));
  }
}

}  // namespace
}  // namespace tavro
