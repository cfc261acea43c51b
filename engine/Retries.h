// Deliveries that a client answered with a temporary error, each waiting for its next attempt,
// on one timer however many are waiting. Their delays grow with each refusal, so they are kept
// by the time they fall due rather than in the order they came.
#pragma once

#include <asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>

#include "engine/Clock.h"
#include "engine/Delivery.h"
#include "engine/Timer.h"

namespace tavro::engine {

class RetrySchedule {
 public:
  struct Due {
    std::size_t account = 0;  // whose sessions take it
    Delivery delivery;
  };
  using Fire = std::function<void(Due&&)>;

  RetrySchedule(asio::io_context& io, Clock& clock, Fire fire);
  void Add(Clock::TimePoint at, Due due);
  void Cancel();  // drops what is waiting
  std::size_t Size() const { return queue_.size(); }

 private:
  void Arm();
  void OnTimer();

  Clock& clock_;
  Timer timer_;
  Fire fire_;
  std::multimap<Clock::TimePoint, Due> queue_;
  bool cancelled_ = false;
};

// The delay before the next attempt of a delivery refused refusals times: first, then twice as
// long after each further refusal, at most a day.
std::chrono::milliseconds RetryDelay(std::chrono::milliseconds first, unsigned refusals);

}  // namespace tavro::engine
