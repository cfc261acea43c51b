// The engine's reports on their way from its thread to the inbox's. Bounded: an inbox that falls
// behind loses reports, and counts them, rather than slow the engine down or grow without end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/Observer.h"
#include "engine/web/Events.h"

namespace tavro::engine::web {

class EventQueue {
 public:
  EventQueue(std::size_t maxEvents, std::size_t maxBytes) : maxEvents_(maxEvents), maxBytes_(maxBytes) {}

  // Never waits. False when the queue is full: the event is dropped and counted.
  bool Push(EngineEvent&& event, std::size_t bytes);
  // Waits for the interval (less when closed), then takes all there are (none after Close()).
  // The engine's thread never wakes the reader: a wake-up for each batch cost it more than the
  // copies themselves.
  std::vector<EngineEvent> Take(std::chrono::milliseconds interval);
  // Gives a batch back once it has been read. The engine's thread frees it at its next Push:
  // what one thread allocates the other does not free, so the two never contend for the
  // allocator's locks (which cost the engine two thirds of its speed), and the room is reused.
  void Return(std::vector<EngineEvent>&& batch);
  void Close();
  std::uint64_t Lost() const;

 private:
  const std::size_t maxEvents_;
  const std::size_t maxBytes_;
  mutable std::mutex mutex_;
  std::condition_variable closing_;
  void FreeReturned();

  std::vector<EngineEvent> events_;
  std::vector<EngineEvent> returned_;  // read, for the engine's thread to free
  std::vector<EngineEvent> spare_;     // freed, empty, its room kept for the next batch
  std::atomic<bool> anyReturned_{false};
  std::size_t bytes_ = 0;
  std::uint64_t lost_ = 0;
  bool closed_ = false;
};

// What the engine calls on its thread: copies each report into the queue, stamped with the time.
class QueueingObserver : public EngineObserver {
 public:
  explicit QueueingObserver(EventQueue& queue) : queue_(queue) {}
  void Submitted(std::uint64_t session, std::string_view account, std::uint64_t messageId, const smpp::ShortMessage& sm,
                 const SubmitPlan& plan, std::string_view recipient) override;
  void Sent(std::uint64_t messageId, Outgoing kind, const Delivery& delivery) override;
  void Refused(std::uint64_t messageId, Outgoing kind, std::uint32_t status, unsigned refusals,
               std::optional<std::chrono::milliseconds> retryIn) override;
  void SessionsChanged() override;

 private:
  EventQueue& queue_;
};

}  // namespace tavro::engine::web
