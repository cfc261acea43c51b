// A timer of the engine's on its Clock, used as an asio::steady_timer is: ExpiresAt (or
// ExpiresAfter), then AsyncWait; a new expiry or Cancel ends the waits under way with
// operation_aborted. On the steady clock it is an asio::steady_timer. On a clock a test moves,
// a wait ends once the clock has been moved to its expiry: each move posts a check of the
// timer to its executor, so the handler still runs on the engine's thread.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/Clock.h"

namespace tavro::engine {

class Timer {
 public:
  Timer(const asio::any_io_executor& executor, Clock& clock);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void ExpiresAt(Clock::TimePoint at);
  void ExpiresAfter(Clock::Duration delay) { ExpiresAt(clock_.Now() + delay); }
  // handler(error_code): no error at the expiry, operation_aborted when cancelled or re-armed.
  template <typename Handler>
  void AsyncWait(Handler&& handler) {
    if (steady_) steady_->async_wait(std::forward<Handler>(handler));
    else WaitMoved(std::forward<Handler>(handler));
  }
  void Cancel();

 private:
  using Wait = std::function<void(const std::error_code&)>;
  // The waits on a clock a test moves; shared with the checks posted when it moves.
  struct Moved {
    Moved(const asio::any_io_executor& e, Clock& c) : executor(e), clock(c) {}
    asio::any_io_executor executor;
    Clock& clock;
    Clock::TimePoint expiry{};
    std::vector<Wait> waits;
    // While a wait is under way: the executor's io_context has work, as with a steady timer.
    asio::any_io_executor work;
    void Add(Wait wait);
    // The executor's thread: ends the waits when the expiry has come.
    void Check();
    void Abort();
  };
  static void PostCheck(const asio::any_io_executor& executor, std::weak_ptr<Moved> moved);
  void WaitMoved(Wait wait);

  Clock& clock_;
  std::optional<asio::steady_timer> steady_;
  std::shared_ptr<Moved> moved_;
  std::uint64_t subscription_ = 0;
};

}  // namespace tavro::engine
