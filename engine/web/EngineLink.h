// Calls from the inbox's threads into the engine's: each runs on the engine's thread, between
// two of its own handlers, and the caller waits for the result. Bounded: with too many calls
// already waiting, or when the engine does not answer in time, a call fails at once instead of
// piling up, and the engine never waits for the inbox. The time it waits is read from a Clock.
#pragma once

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "engine/Clock.h"

namespace tavro::engine::web {

class EngineLink {
 public:
  EngineLink(asio::io_context& io, std::size_t maxWaiting, std::chrono::milliseconds timeout,
             Clock& clock = SystemClock())
      : io_(io),
        shared_(std::make_shared<Shared>()),
        maxWaiting_(maxWaiting),
        timeout_(timeout),
        clock_(clock),
        waker_(clock, shared_->mutex, shared_->answered) {}

  // fn's result, or nullopt when the engine is busy, stopping, or did not answer in time. fn
  // runs on the engine's thread and may outlive the call: it must hold nothing of the caller's.
  template <typename R>
  std::optional<R> Call(std::function<R()> fn);
  // Every waiting and later call fails at once.
  void Close();

 private:
  // Kept by the posted handlers too, which the io_context may destroy unrun, after this object.
  struct Shared {
    std::mutex mutex;
    std::condition_variable answered;
    std::size_t waiting = 0;
    bool closed = false;
  };
  // Gives back a place in the bound however the handler ends: run, or destroyed unrun.
  struct Place {
    explicit Place(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place();
    const std::shared_ptr<Shared> shared;
  };
  template <typename R>
  struct Pending {
    std::optional<R> result;
    bool done = false;
  };

  asio::io_context& io_;
  std::shared_ptr<Shared> shared_;
  const std::size_t maxWaiting_;
  const std::chrono::milliseconds timeout_;
  Clock& clock_;
  ClockWaker waker_;  // after shared_, whose condition it wakes
};

template <typename R>
std::optional<R> EngineLink::Call(std::function<R()> fn) {
  auto pending = std::make_shared<Pending<R>>();
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed || shared_->waiting >= maxWaiting_) return std::nullopt;
    ++shared_->waiting;
  }
  auto place = std::make_shared<Place>(shared_);
  asio::post(io_, [pending, place, fn = std::move(fn)] {
    R result = fn();
    std::lock_guard lock(place->shared->mutex);
    pending->result = std::move(result);
    pending->done = true;
    place->shared->answered.notify_all();
  });
  std::unique_lock lock(shared_->mutex);
  clock_.WaitUntil(shared_->answered, lock, clock_.Now() + timeout_, [&] { return pending->done || shared_->closed; });
  if (!pending->done) return std::nullopt;
  return std::move(pending->result);
}

}  // namespace tavro::engine::web
