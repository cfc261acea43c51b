// An io_context with the one thread that runs it, and the clock its deadlines read (a host's is
// the steady one; a test may hand in one it moves itself).
#pragma once

#include <asio.hpp>
#include <mutex>
#include <optional>
#include <thread>

#include "driver/Clock.h"

namespace tavro::driver {

class IoThread {
 public:
  explicit IoThread(Clock& clock = SystemClock());
  // Stops and joins.
  ~IoThread();
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;

  asio::io_context& Context() { return io_; }
  // Starts the thread unless it runs already. Thread-safe.
  void Start();
  // Stops the context and joins the thread; pending handlers stay unrun. Thread-safe, idempotent.
  void Stop();

 private:
  Clock& clock_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::mutex mutex_;
  std::thread thread_;
  bool stopped_ = false;
};

}  // namespace tavro::driver
