#include "engine/Timer.h"

#include <asio/error.hpp>
#include <asio/post.hpp>

namespace tavro::engine {

Timer::Timer(const asio::any_io_executor& executor, Clock& clock) : clock_(clock) {
  if (clock.Real()) {
    steady_.emplace(executor);
    return;
  }
  moved_ = std::make_shared<Moved>(executor, clock);
  // Called on the thread that moves the clock: only a weak reference crosses over, so that the
  // timer's state (and the handlers it holds) is only ever used and freed on the executor's thread.
  subscription_ = clock.Subscribe([executor, weak = std::weak_ptr<Moved>(moved_)] { PostCheck(executor, weak); });
}

Timer::~Timer() {
  if (moved_) clock_.Unsubscribe(subscription_);
}

void Timer::ExpiresAt(Clock::TimePoint at) {
  if (steady_) {
    steady_->expires_at(at);
    return;
  }
  moved_->Abort();
  moved_->expiry = at;
}

void Timer::Cancel() {
  if (steady_) steady_->cancel();
  else moved_->Abort();
}

void Timer::WaitMoved(Wait wait) {
  moved_->Add(std::move(wait));
  // Due already: it ends without the clock moving, as a steady timer's would.
  if (clock_.Now() >= moved_->expiry) PostCheck(moved_->executor, moved_);
}

void Timer::PostCheck(const asio::any_io_executor& executor, std::weak_ptr<Moved> moved) {
  asio::post(executor, [moved = std::move(moved)] {
    if (const auto m = moved.lock()) m->Check();
  });
}

void Timer::Moved::Add(Wait wait) {
  if (waits.empty()) work = asio::prefer(executor, asio::execution::outstanding_work.tracked);
  waits.push_back(std::move(wait));
}

void Timer::Moved::Check() {
  if (waits.empty() || clock.Now() < expiry) return;
  // A handler may arm the timer again: those waits are the next round's.
  std::vector<Wait> due;
  due.swap(waits);
  const asio::any_io_executor keep = std::move(work);
  work = {};
  for (Wait& wait : due) wait(std::error_code());
}

void Timer::Moved::Abort() {
  for (Wait& wait : waits) asio::post(executor, [wait = std::move(wait)] { wait(asio::error::operation_aborted); });
  waits.clear();
  work = {};
}

}  // namespace tavro::engine
