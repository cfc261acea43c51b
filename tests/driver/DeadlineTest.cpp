// A Deadline on a clock the test moves: it runs once the clock has reached its time, on the I/O
// thread, and not before; a nearer time replaces a later one, and Cancel forgets it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "driver/Clock.h"
#include "driver/Deadline.h"
#include "driver/IoThread.h"
#include "tests/support/ManualClock.h"

namespace tavro::driver {
namespace {

using namespace std::chrono_literals;

class DeadlineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    io_.Start();
    OnIo([this] { deadline_ = std::make_unique<Deadline>(io_.Context(), [this] { OnDue(); }); });
  }
  void TearDown() override {
    OnIo([this] { deadline_.reset(); });
    io_.Stop();
  }

  // Runs f on the I/O thread, where a Deadline lives and IoClock reads clock_, and waits for it
  // and for what it posted.
  template <typename F>
  void OnIo(F f) {
    for (int turn = 0; turn < 2; ++turn) {
      auto ran = std::make_shared<std::promise<void>>();
      asio::post(io_.Context(), [f, ran, turn] {
        if (turn == 0) f();
        ran->set_value();
      });
      ASSERT_EQ(ran->get_future().wait_for(5s), std::future_status::ready);
    }
  }
  void Advance(std::chrono::milliseconds by) {
    clock_.Advance(by);
    OnIo([] {});
  }
  Clock::TimePoint Start() const { return start_; }

  void OnDue() {
    EXPECT_EQ(std::this_thread::get_id(), ioThread_);
    EXPECT_EQ(IoClock::now(), clock_.Now()) << "the I/O thread reads the test's clock";
    ++due_;
  }

  test::ManualClockOf<Clock> clock_;
  const Clock::TimePoint start_ = clock_.Now();
  IoThread io_{clock_};
  std::unique_ptr<Deadline> deadline_;
  std::thread::id ioThread_;
  std::atomic<int> due_{0};
};

TEST_F(DeadlineTest, RunsOnceTheClockHasReachedItsTimeAndNotBefore) {
  OnIo([this] {
    ioThread_ = std::this_thread::get_id();
    deadline_->NoLaterThan(Start() + 100ms);
  });
  Advance(99ms);
  EXPECT_EQ(due_, 0);
  Advance(1ms);
  EXPECT_EQ(due_, 1);
  Advance(1s);
  EXPECT_EQ(due_, 1) << "ran twice for one time";
}

TEST_F(DeadlineTest, ANearerTimeReplacesALaterOneAndCancelForgetsIt) {
  OnIo([this] {
    ioThread_ = std::this_thread::get_id();
    deadline_->NoLaterThan(Start() + 500ms);
    deadline_->NoLaterThan(Start() + 50ms);
    deadline_->NoLaterThan(Start() + 300ms);  // later than the armed time: no change
  });
  Advance(50ms);
  EXPECT_EQ(due_, 1);
  OnIo([this] { deadline_->NoLaterThan(Start() + 200ms); });
  OnIo([this] { deadline_->Cancel(); });
  Advance(1s);
  EXPECT_EQ(due_, 1) << "ran after Cancel";
}

TEST_F(DeadlineTest, ATimeThatHasComeRunsOnTheNextTurnWithoutAMove) {
  OnIo([this] {
    ioThread_ = std::this_thread::get_id();
    deadline_->NoLaterThan(clock_.Now());
  });
  EXPECT_EQ(due_, 1);
}

}  // namespace
}  // namespace tavro::driver
