// A timer for one part's next deadline. The part says by when it must look again; a later time
// than the one already armed needs no new wait (the timer fires early, the part finds nothing
// due yet and names its next time), so the hot paths cost a comparison, not a timer re-arm.
// On the steady clock it waits on an asio::steady_timer; on a clock a test moves, each move
// posts a look at the armed time to the I/O thread. I/O thread only.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "driver/Clock.h"

namespace tavro::driver {

class Deadline {
 public:
  using Clock = IoClock;

  // onDue runs on the I/O thread once an armed time has passed, while this Deadline exists.
  Deadline(asio::io_context& io, std::function<void()> onDue);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // onDue runs no later than at (and possibly earlier).
  void NoLaterThan(Clock::time_point at);
  // Forgets the armed time.
  void Cancel();

 private:
  // On a clock a test moves: runs onDue if the armed time has come.
  void LookMoved(std::uint64_t serial);
  void PostLook(std::uint64_t serial);

  asio::steady_timer timer_;
  std::function<void()> onDue_;
  bool armed_ = false;
  Clock::time_point armedFor_{};
  std::uint64_t serial_ = 0;
  // A wait that completes after this Deadline is gone finds this expired and does nothing.
  std::shared_ptr<Deadline*> alive_;
  // The clock a test moves, once an arm found one; its subscription ends with this Deadline.
  driver::Clock* moved_ = nullptr;
  std::uint64_t subscription_ = 0;
};

}  // namespace tavro::driver
