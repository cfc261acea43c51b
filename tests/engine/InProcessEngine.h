// tavro-engine in the test's own process, on a clock the test moves: for what happens when a
// timeout or a delay of the engine's passes, without waiting for it.
//
//   InProcessEngine engine({"--bind-timeout", "300"});   // tavro-engine's own arguments
//   RawClient client(engine.Port());
//   engine.Advance(300ms);                               // the engine has handled what fell due
//
// The clock stands still until Advance(): what the engine does at once (answers, receipts without
// a delay) needs no advance, and what it does later happens only then. The engine runs on a
// thread of its own and prints to Lines(); it listens on 127.0.0.1, on a port it picks itself
// unless the arguments say --listen. The web inbox (--web) is not started.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/Engine.h"
#include "tests/engine/ManualClock.h"

namespace tavro::test {

class InProcessEngine {
 public:
  // Starts the engine. Throws std::runtime_error when the arguments or the accounts file are
  // wrong, and what the engine throws when it cannot listen.
  explicit InProcessEngine(const std::vector<std::string>& args = {});
  // Stop(), unless done.
  ~InProcessEngine();
  InProcessEngine(const InProcessEngine&) = delete;
  InProcessEngine& operator=(const InProcessEngine&) = delete;

  std::uint16_t Port() const { return port_; }
  ManualClock& Clock() { return clock_; }

  // Lets the engine finish what it is handling, moves the clock on by `by`, and returns once the
  // engine has handled what fell due by then (what it wrote to a link is on its way; a line it
  // printed is in Lines()). What the engine has not begun to handle (bytes on their way to it)
  // may come after the move: wait for a sign of it first (its line, its answer).
  void Advance(engine::Clock::Duration by);

  std::vector<std::string> Lines() const;
  std::size_t CountLines(const std::string& substring) const;
  // True as soon as count lines contain substring; false after timeout (real time).
  bool WaitForLines(const std::string& substring, std::size_t count, std::chrono::milliseconds timeout);
  bool WaitForLine(const std::string& substring, std::chrono::milliseconds timeout) {
    return WaitForLines(substring, 1, timeout);
  }

  // Holds the engine's thread until Release(), as a busy engine is held: what comes meanwhile
  // waits for it.
  void Hold();
  void Release();

  // Ends the engine as SIGTERM ends the program (every session closed, what waits dropped) and
  // prints its summary line. False when its thread did not end within a few seconds.
  bool Stop();

 private:
  // The engine's stdout: whole lines, for the test's thread to read.
  class LineBuffer : public std::streambuf {
   public:
    explicit LineBuffer(InProcessEngine& owner) : owner_(owner) {}

   protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

   private:
    InProcessEngine& owner_;
    std::string partial_;
  };
  void AddLine(std::string line);
  std::size_t CountLocked(const std::string& substring) const;
  // Runs once everything posted to the engine's thread before it has run.
  void Settle();

  ManualClock clock_;
  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  LineBuffer buffer_{*this};
  std::ostream out_{&buffer_};
  std::unique_ptr<engine::Engine> engine_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::future<void> ended_;  // ready once io.run() has returned
  std::shared_ptr<std::promise<void>> held_;
  bool stopped_ = false;
};

}  // namespace tavro::test
