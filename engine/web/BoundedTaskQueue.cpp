#include "engine/web/BoundedTaskQueue.h"

namespace tavro::engine::web {

BoundedTaskQueue::BoundedTaskQueue(std::size_t threads, std::size_t maxQueued) : maxQueued_(maxQueued) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

BoundedTaskQueue::~BoundedTaskQueue() { shutdown(); }

void BoundedTaskQueue::enqueue(std::function<void()> fn) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return shutdown_ || queue_.size() < maxQueued_; });
  // Only while the server stops: the connection is dropped with the process's other ones.
  if (shutdown_) return;
  queue_.push_back(std::move(fn));
  work_.notify_one();
}

void BoundedTaskQueue::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (shutdown_ && threads_.empty()) return;
    shutdown_ = true;
    work_.notify_all();
    room_.notify_all();
  }
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

void BoundedTaskQueue::Work() {
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mutex_);
      work_.wait(lock, [&] { return shutdown_ || !queue_.empty(); });
      // Connections accepted before the stop are still served, as cpp-httplib's pool does.
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
      room_.notify_one();
    }
    fn();
  }
}

}  // namespace tavro::engine::web
