/*
 * Runs a callback once an armed time has come. On a real clock NoLaterThan waits on the asio
 * timer; otherwise it posts a look at once and subscribes to later moves of the clock. Each new
 * arm raises the serial, so waits and looks left over from earlier arms do nothing.
 */
#include "driver/Deadline.h"

namespace tavro::driver {

Deadline::Deadline(asio::io_context& io, std::function<void()> onDue)
    : timer_(io), onDue_(std::move(onDue)), alive_(std::make_shared<Deadline*>(this)) {}

Deadline::~Deadline() {
  Cancel();
  if (moved_ != nullptr) moved_->Unsubscribe(subscription_);
}

void Deadline::NoLaterThan(Clock::time_point at) {
  if (armed_ && at >= armedFor_) return;
  armed_ = true;
  armedFor_ = at;
  const std::uint64_t serial = ++serial_;
  driver::Clock& clock = Clock::Current();
  if (!clock.Real()) {
    if (moved_ == nullptr) {
      moved_ = &clock;
      // Called on the thread that moves the clock: only a post may leave it.
      subscription_ = clock.Subscribe([executor = timer_.get_executor(), alive = std::weak_ptr<Deadline*>(alive_)] {
        asio::post(executor, [alive] {
          // Reads the serial when it runs, since one subscription serves every later arm.
          if (const std::shared_ptr<Deadline*> self = alive.lock()) (*self)->LookMoved((*self)->serial_);
        });
      });
    }
    PostLook(serial);  // a time that has come already is due on the next turn, as with a timer
    return;
  }
  timer_.expires_at(at);
  timer_.async_wait([alive = std::weak_ptr<Deadline*>(alive_), serial](const asio::error_code& ec) {
    const std::shared_ptr<Deadline*> self = alive.lock();
    // A wait that had already completed when the timer was re-armed arrives without an error; the
    // serial mismatch stops it.
    if (ec || !self || serial != (*self)->serial_) return;
    Deadline& deadline = **self;
    // Cleared before the callback, so that a NoLaterThan made inside it is not turned away by the
    // old time.
    deadline.armed_ = false;
    deadline.onDue_();
  });
}

void Deadline::PostLook(std::uint64_t serial) {
  asio::post(timer_.get_executor(), [alive = std::weak_ptr<Deadline*>(alive_), serial] {
    if (const std::shared_ptr<Deadline*> self = alive.lock()) (*self)->LookMoved(serial);
  });
}

void Deadline::LookMoved(std::uint64_t serial) {
  if (!armed_ || serial != serial_ || moved_->Now() < armedFor_) return;
  armed_ = false;
  onDue_();
}

void Deadline::Cancel() {
  if (!armed_) return;
  armed_ = false;
  ++serial_;
  timer_.cancel();
}

}  // namespace tavro::driver
