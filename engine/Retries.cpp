#include "engine/Retries.h"

#include <algorithm>

namespace tavro::engine {

RetrySchedule::RetrySchedule(asio::io_context& io, Clock& clock, Fire fire)
    : clock_(clock), timer_(io.get_executor(), clock), fire_(std::move(fire)) {}

void RetrySchedule::Add(Clock::TimePoint at, Due due) {
  if (cancelled_) return;
  const bool first = queue_.empty() || at < queue_.begin()->first;
  queue_.emplace(at, std::move(due));
  if (first) Arm();
}

void RetrySchedule::Cancel() {
  cancelled_ = true;
  queue_.clear();
  timer_.Cancel();
}

void RetrySchedule::Arm() {
  // A wait armed before ends with operation_aborted; one that fired already finds nothing due yet.
  timer_.ExpiresAt(queue_.begin()->first);
  timer_.AsyncWait([this](const std::error_code& ec) {
    if (!ec && !cancelled_) OnTimer();
  });
}

void RetrySchedule::OnTimer() {
  const auto now = clock_.Now();
  while (!queue_.empty() && queue_.begin()->first <= now) {
    Due due = std::move(queue_.begin()->second);
    queue_.erase(queue_.begin());
    fire_(std::move(due));
    if (cancelled_) return;
  }
  if (!queue_.empty()) Arm();
}

std::chrono::milliseconds RetryDelay(std::chrono::milliseconds first, unsigned refusals) {
  constexpr std::chrono::milliseconds kLongest = std::chrono::hours(24);
  std::chrono::milliseconds delay = std::min(first, kLongest);
  for (unsigned i = 1; i < refusals && delay < kLongest; ++i) delay = std::min(delay * 2, kLongest);
  return delay;
}

}  // namespace tavro::engine
