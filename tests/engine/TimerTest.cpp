// The engine's timer on a clock the test moves: a wait ends when the clock reaches its expiry and
// not before, on the io_context's thread; a new expiry or a cancel ends it with
// operation_aborted; a wait under way keeps io.run() going, as a steady timer's does.
#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <thread>
#include <vector>

#include "engine/Timer.h"
#include "tests/engine/ManualClock.h"

namespace tavro::engine {
namespace {

using namespace std::chrono_literals;
using test::ManualClock;

// Runs what is ready (an io_context that ran out of work must be restarted first).
void RunReady(asio::io_context& io) {
  io.restart();
  io.poll();
}

// What the waits of a test ended with, in order: "ok" or "aborted".
struct Ends {
  std::vector<std::string> seen;
  auto Handler() {
    return [this](const std::error_code& ec) {
      seen.push_back(!ec ? "ok" : ec == asio::error::operation_aborted ? "aborted" : ec.message());
    };
  }
};

TEST(EngineTimer, AWaitEndsWhenTheClockReachesItsExpiryAndNotBefore) {
  asio::io_context io;
  ManualClock clock;
  Timer timer(io.get_executor(), clock);
  Ends ends;
  timer.ExpiresAfter(100ms);
  timer.AsyncWait(ends.Handler());
  clock.Advance(99ms);
  RunReady(io);
  EXPECT_TRUE(ends.seen.empty());
  clock.Advance(1ms);
  RunReady(io);
  EXPECT_EQ(ends.seen, std::vector<std::string>{"ok"});
  // Moved further, nothing more: the wait is over.
  clock.Advance(1s);
  RunReady(io);
  EXPECT_EQ(ends.seen.size(), 1u);
}

TEST(EngineTimer, ANewExpiryOrACancelEndsTheWaitUnderWayAsAborted) {
  asio::io_context io;
  ManualClock clock;
  Timer timer(io.get_executor(), clock);
  Ends ends;
  timer.ExpiresAfter(10ms);
  timer.AsyncWait(ends.Handler());
  timer.ExpiresAfter(50ms);  // the first wait goes
  timer.AsyncWait(ends.Handler());
  clock.Advance(10ms);
  RunReady(io);
  EXPECT_EQ(ends.seen, std::vector<std::string>{"aborted"});
  clock.Advance(40ms);
  RunReady(io);
  EXPECT_EQ(ends.seen, (std::vector<std::string>{"aborted", "ok"}));

  timer.ExpiresAfter(10ms);
  timer.AsyncWait(ends.Handler());
  timer.Cancel();
  clock.Advance(10ms);
  RunReady(io);
  EXPECT_EQ(ends.seen, (std::vector<std::string>{"aborted", "ok", "aborted"}));
}

TEST(EngineTimer, AWaitForATimeThatHasComeEndsWithoutTheClockMoving) {
  asio::io_context io;
  ManualClock clock;
  Timer timer(io.get_executor(), clock);
  Ends ends;
  timer.ExpiresAt(clock.Now());
  timer.AsyncWait(ends.Handler());
  RunReady(io);
  EXPECT_EQ(ends.seen, std::vector<std::string>{"ok"});
  // A handler that arms again waits for the next expiry.
  timer.ExpiresAfter(5ms);
  timer.AsyncWait([&](const std::error_code& ec) {
    ends.Handler()(ec);
    timer.ExpiresAfter(5ms);
    timer.AsyncWait(ends.Handler());
  });
  clock.Advance(5ms);
  RunReady(io);
  EXPECT_EQ(ends.seen, (std::vector<std::string>{"ok", "ok"}));
  clock.Advance(5ms);
  RunReady(io);
  EXPECT_EQ(ends.seen, (std::vector<std::string>{"ok", "ok", "ok"}));
}

TEST(EngineTimer, AWaitUnderWayKeepsTheLoopRunningAndEndsOnItsThread) {
  asio::io_context io;
  ManualClock clock;
  Timer timer(io.get_executor(), clock);
  std::thread::id ranOn;
  timer.ExpiresAfter(1h);
  timer.AsyncWait([&](const std::error_code&) { ranOn = std::this_thread::get_id(); });
  std::thread loop([&] { io.run(); });  // returns only once the wait has ended
  const std::thread::id loopId = loop.get_id();
  clock.Advance(1h);
  loop.join();
  EXPECT_EQ(ranOn, loopId);
}

TEST(EngineTimer, OnTheSystemClockItIsASteadyTimer) {
  asio::io_context io;
  Timer timer(io.get_executor(), SystemClock());
  Ends ends;
  timer.ExpiresAfter(1ms);
  timer.AsyncWait(ends.Handler());
  io.run();
  EXPECT_EQ(ends.seen, std::vector<std::string>{"ok"});
  timer.ExpiresAfter(1h);
  timer.AsyncWait(ends.Handler());
  timer.Cancel();
  io.restart();
  io.run();
  EXPECT_EQ(ends.seen, (std::vector<std::string>{"ok", "aborted"}));
}

}  // namespace
}  // namespace tavro::engine
