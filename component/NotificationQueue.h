// The hand-off of driver notifications from the driver's thread to the component's thread: a
// single-producer single-consumer queue in reused memory.
//
// The producer copies command and payload once into a segment of the queue; the consumer reads
// them in place and hands the finished segment to a pool of the process, from which producers
// fill segments again. Segments are made and released only on producers' threads (the driver's
// one I/O thread; and, when a queue is destroyed, its consumer's), so no notification costs an
// allocation, and nothing the driver's thread made is freed on a component's thread while the
// queue is in use.
//
// The queue is bounded by a number of notifications and a number of bytes. A full queue takes
// nothing (the driver holds on to the notification and offers it again); a notification larger
// than the byte bound is still taken when the queue is empty, so the driver can always make
// progress.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavro {

class NotificationQueue {
 public:
  static constexpr std::size_t kDefaultMaxCount = 4096;
  static constexpr std::size_t kDefaultMaxBytes = 2 * 1024 * 1024;

  NotificationQueue() = default;
  // Frees every segment. Call it on the consumer's thread, once no producer can reach the queue.
  ~NotificationQueue();
  NotificationQueue(const NotificationQueue&) = delete;
  NotificationQueue& operator=(const NotificationQueue&) = delete;

  // Either bound may be changed from any thread at any time; it applies from the next Push.
  // Bounds below 1 count as 1.
  void SetMaxCount(std::size_t count) { maxCount_.store(count, std::memory_order_relaxed); }
  void SetMaxBytes(std::size_t bytes) { maxBytes_.store(bytes, std::memory_order_relaxed); }
  std::size_t MaxCount() const { return maxCount_.load(std::memory_order_relaxed); }
  std::size_t MaxBytes() const { return maxBytes_.load(std::memory_order_relaxed); }

  // ---- Producer side: one producer at a time (the caller serialises producers) ----

  enum class PushResult {
    Taken,      // queued; the consumer has already been woken for it
    TakenWake,  // queued, and the queue was idle: the caller must wake the consumer
    Full,       // not taken: the queue is at a bound (or out of memory)
  };
  PushResult Push(std::string_view command, std::string_view payload);
  // After TakenWake, when the consumer could not be woken: the next Push says TakenWake again.
  void WakeLost() { wakePending_.store(false, std::memory_order_release); }

  // ---- Consumer side: the one thread that owns the queue ----

  // Calls handle(command, payload) for up to maxRecords notifications, in the order pushed. The
  // views stay valid until the outermost Drain returns, so handle may call Drain again (a host
  // handler that runs the message loop). handle must not throw. Returns true when notifications
  // are left after maxRecords and nobody has woken the consumer for them: the caller must.
  template <class Handle>
  bool Drain(std::size_t maxRecords, Handle&& handle) {
    DrainScope scope(*this);
    Record record;
    for (std::size_t done = 0; done < maxRecords; ++done) {
      if (!Next(record)) return false;
      handle(record.command, record.payload);
    }
    return Rearm();
  }

 private:
  struct Segment;
  class SegmentPool;
  struct Record {
    std::string_view command;
    std::string_view payload;
  };
  struct DrainScope {
    explicit DrainScope(NotificationQueue& q);
    ~DrainScope();
    DrainScope(const DrainScope&) = delete;
    DrainScope& operator=(const DrainScope&) = delete;
    NotificationQueue& queue;
  };

  // Producer.
  bool Fits(std::size_t bytes);
  Segment* SegmentFor(std::size_t bytes);
  static void FreeLinked(Segment* segment);
  // Consumer.
  bool Next(Record& record);
  bool HasNext();
  bool Rearm();
  void HandBackFinished();

  std::atomic<std::size_t> maxCount_{kDefaultMaxCount};
  std::atomic<std::size_t> maxBytes_{kDefaultMaxBytes};

  // Set by the producer when it takes a notification, cleared by the consumer before it drains:
  // the consumer is woken only when this goes from false to true.
  alignas(64) std::atomic<bool> wakePending_{false};

  // Producer-owned.
  alignas(64) Segment* tail_ = nullptr;
  std::size_t tailUsed_ = 0;
  std::uint64_t pushedCount_ = 0;
  std::uint64_t pushedBytes_ = 0;
  std::uint64_t poppedCountSeen_ = 0;  // the consumer's counters as last read
  std::uint64_t poppedBytesSeen_ = 0;

  // The first segment, published by the producer; the consumer starts there.
  std::atomic<Segment*> first_{nullptr};

  // Consumer-owned; the two counters are published for the producer's bound check.
  alignas(64) std::atomic<std::uint64_t> poppedCount_{0};
  std::atomic<std::uint64_t> poppedBytes_{0};
  Segment* head_ = nullptr;
  std::size_t headRead_ = 0;
  Segment* finished_ = nullptr;  // read to the end; to the pool when the outermost Drain ends
  int drainDepth_ = 0;
};

}  // namespace tavro
