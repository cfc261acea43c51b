#include "driver/NotificationBacklog.h"

#include <algorithm>

namespace tavro::driver {
namespace {

// A component drains its queue in batches on its own thread: look again soon, then less often.
constexpr Millis kFirstRetry{1};
constexpr Millis kLastRetry{50};

}  // namespace

NotificationBacklog::NotificationBacklog(asio::io_context& io, OfferFunction offer, std::function<void()> onEmpty)
    : offer_(std::move(offer)), onEmpty_(std::move(onEmpty)), deadline_(io, [this] { OnDue(); }), delay_(kFirstRetry) {}

void NotificationBacklog::Notify(const char* command, const std::string& payload) {
  if (waiting_.empty() && offer_(command, payload)) return;
  if (waiting_.empty()) {
    delay_ = kFirstRetry;
    deadline_.NoLaterThan(Deadline::Clock::now() + delay_);
  }
  waiting_.push_back(Waiting{command, payload, {}});
}

void NotificationBacklog::AfterWaiting(std::function<void()> then) {
  if (waiting_.empty()) {
    then();
    return;
  }
  std::function<void()>& last = waiting_.back().then;
  if (!last) {
    last = std::move(then);
    return;
  }
  last = [first = std::move(last), second = std::move(then)] {
    first();
    second();
  };
}

void NotificationBacklog::Clear() {
  waiting_.clear();
  deadline_.Cancel();
}

void NotificationBacklog::OnDue() {
  while (!waiting_.empty()) {
    Waiting& front = waiting_.front();
    if (!offer_(front.command, front.payload)) {
      delay_ = std::min(delay_ * 2, kLastRetry);
      deadline_.NoLaterThan(Deadline::Clock::now() + delay_);
      return;
    }
    std::function<void()> then = std::move(front.then);
    waiting_.pop_front();
    if (then) then();  // may add notifications behind the rest
  }
  delay_ = kFirstRetry;
  onEmpty_();
}

}  // namespace tavro::driver
