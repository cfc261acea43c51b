/*
 * Keeps one current wait, for the earliest time asked for, and uses a serial number to tell it
 * from outdated ones.
 */
#include "driver/Deadline.h"

namespace tavro::driver {

Deadline::Deadline(asio::io_context& io, std::function<void()> onDue)
    : timer_(io), onDue_(std::move(onDue)), alive_(std::make_shared<Deadline*>(this)) {}

Deadline::~Deadline() { Cancel(); }

void Deadline::NoLaterThan(Clock::time_point at) {
  if (armed_ && at >= armedFor_) return;
  armed_ = true;
  armedFor_ = at;
  const std::uint64_t serial = ++serial_;
  timer_.expires_at(at);
  timer_.async_wait([alive = std::weak_ptr<Deadline*>(alive_), serial](const asio::error_code& ec) {
    const std::shared_ptr<Deadline*> self = alive.lock();
    // The error code is not enough: a wait that had already expired when the timer was moved or
    // cancelled still completes without error, and only its old serial gives it away.
    if (ec || !self || serial != (*self)->serial_) return;
    Deadline& deadline = **self;
    // Cleared before the call so that onDue_ can arm the next time.
    deadline.armed_ = false;
    deadline.onDue_();
  });
}

void Deadline::Cancel() {
  if (!armed_) return;
  armed_ = false;
  ++serial_;
  timer_.cancel();
}

}  // namespace tavro::driver
