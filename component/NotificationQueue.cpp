#include "component/NotificationQueue.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace tavro {
namespace {

// A record: the two sizes, then the command's bytes, then the payload's, padded to 8 bytes.
struct RecordHeader {
  std::size_t commandSize;
  std::size_t payloadSize;
};
constexpr std::size_t kAlign = alignof(RecordHeader);

constexpr std::size_t RecordBytes(std::size_t commandSize, std::size_t payloadSize) {
  return (sizeof(RecordHeader) + commandSize + payloadSize + kAlign - 1) / kAlign * kAlign;
}

}  // namespace

struct NotificationQueue::Segment {
  std::atomic<Segment*> next{nullptr};    // set by the producer once it writes no more here
  std::atomic<std::size_t> published{0};  // bytes of records the consumer may read
  Segment* link = nullptr;                // in the finished list and in the pool
  std::size_t capacity = 0;

  char* Data() { return reinterpret_cast<char*>(this + 1); }

  static Segment* Make(std::size_t capacity) {
    static_assert(sizeof(Segment) == 32, "kSegmentCapacity counts a 32-byte segment header");
    void* memory = ::operator new(sizeof(Segment) + capacity, std::nothrow);
    if (memory == nullptr) return nullptr;
    auto* segment = new (memory) Segment;
    segment->capacity = capacity;
    return segment;
  }
  static void Free(Segment* segment) {
    segment->~Segment();
    ::operator delete(segment);
  }
};

namespace {

// One allocation of about a page: small enough that 1,001 quiet components hold little, large
// enough that the producer changes segments only every dozen receipts or so.
constexpr std::size_t kSegmentBytes = 4096 - 16;  // leaves room for malloc's own header
constexpr std::size_t kSegmentCapacity = kSegmentBytes - 32;

// Larger texts than this are no notification; refusing them keeps the sizes below from overflowing.
constexpr std::size_t kMaxText = std::size_t{1} << 30;

// Held for a few pointer moves at a time, by a consumer once per drain and by a producer once
// per segment: waiting is rare and short, so it spins instead of sleeping in the kernel.
class SpinLock {
 public:
  void lock() {
    while (locked_.exchange(true, std::memory_order_acquire)) {
      while (locked_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  void unlock() { locked_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> locked_{false};
};

}  // namespace

// Segments the consumers have read to the end, for any queue's producer to fill again. Segments
// go back to the heap only from here, on a producer's thread (the driver's, which made them):
// beyond a budget for the whole process, so that a busy queue finds segments ready as its
// backlog comes and goes, while a thousand quiet queues hold no more than their last segment
// each. Never destroyed: a queue may hand back segments while the program ends.
class NotificationQueue::SegmentPool {
 public:
  static SegmentPool& Get() {
    static SegmentPool* pool = new SegmentPool;
    return *pool;
  }

  // Consumer: a chain linked through `link`.
  void Give(Segment* chain) {
    std::lock_guard lock(lock_);
    while (chain != nullptr) {
      Segment* next = chain->link;
      if (chain->capacity == kSegmentCapacity) {
        chain->link = ready_;
        ready_ = chain;
        ++readyCount_;
      } else {
        chain->link = oversized_;
        oversized_ = chain;
      }
      chain = next;
    }
  }

  // Producer: a block-sized segment, or null when none is ready.
  Segment* Take() {
    Segment* surplus = nullptr;
    Segment* taken = nullptr;
    {
      std::lock_guard lock(lock_);
      surplus = oversized_;
      oversized_ = nullptr;
      while (readyCount_ > kBudget) {
        Segment* segment = ready_;
        ready_ = segment->link;
        --readyCount_;
        segment->link = surplus;
        surplus = segment;
      }
      if (ready_ != nullptr) {
        taken = ready_;
        ready_ = taken->link;
        --readyCount_;
        taken->link = nullptr;
      }
    }
    FreeLinked(surplus);
    return taken;
  }

 private:
  static constexpr std::size_t kBudget = 256;  // 1 MiB

  SpinLock lock_;
  Segment* ready_ = nullptr;
  std::size_t readyCount_ = 0;
  Segment* oversized_ = nullptr;
};

void NotificationQueue::FreeLinked(Segment* segment) {
  while (segment != nullptr) {
    Segment* next = segment->link;
    Segment::Free(segment);
    segment = next;
  }
}

NotificationQueue::~NotificationQueue() {
  Segment* segment = head_ != nullptr ? head_ : first_.load(std::memory_order_acquire);
  while (segment != nullptr) {
    Segment* next = segment->next.load(std::memory_order_acquire);
    Segment::Free(segment);
    segment = next;
  }
  FreeLinked(finished_);
}

// ---- Producer ----

bool NotificationQueue::Fits(std::size_t bytes) {
  const std::uint64_t maxCount = std::max<std::size_t>(1, MaxCount());
  const std::uint64_t maxBytes = std::max<std::size_t>(1, MaxBytes());
  const auto fitsAfter = [&](std::uint64_t poppedCount, std::uint64_t poppedBytes) {
    const std::uint64_t waiting = pushedCount_ - poppedCount;
    // An empty queue takes anything, so a notification above the byte bound still gets through.
    if (waiting == 0) return true;
    if (waiting >= maxCount) return false;
    const std::uint64_t waitingBytes = pushedBytes_ - poppedBytes;
    return waitingBytes <= maxBytes && bytes <= maxBytes - waitingBytes;
  };
  // The consumer's counters only grow, so an old reading errs on the full side: read them afresh
  // only when it says full, and the consumer's cache line stays put on the common path.
  if (fitsAfter(poppedCountSeen_, poppedBytesSeen_)) return true;
  poppedCountSeen_ = poppedCount_.load(std::memory_order_acquire);
  poppedBytesSeen_ = poppedBytes_.load(std::memory_order_acquire);
  return fitsAfter(poppedCountSeen_, poppedBytesSeen_);
}

NotificationQueue::Segment* NotificationQueue::SegmentFor(std::size_t bytes) {
  if (bytes > kSegmentCapacity) return Segment::Make(bytes);
  Segment* segment = SegmentPool::Get().Take();
  return segment != nullptr ? segment : Segment::Make(kSegmentCapacity);
}

NotificationQueue::PushResult NotificationQueue::Push(std::string_view command, std::string_view payload) {
  if (command.size() > kMaxText || payload.size() > kMaxText) return PushResult::Full;
  const std::size_t bytes = RecordBytes(command.size(), payload.size());
  if (!Fits(bytes)) return PushResult::Full;
  if (tail_ == nullptr || tail_->capacity - tailUsed_ < bytes) {
    Segment* segment = SegmentFor(bytes);
    if (segment == nullptr) return PushResult::Full;  // the driver offers it again later
    if (tail_ != nullptr) {
      tail_->next.store(segment, std::memory_order_release);
    } else {
      first_.store(segment, std::memory_order_release);
    }
    tail_ = segment;
    tailUsed_ = 0;
  }

  char* at = tail_->Data() + tailUsed_;
  const RecordHeader header{command.size(), payload.size()};
  std::memcpy(at, &header, sizeof header);
  if (!command.empty()) std::memcpy(at + sizeof header, command.data(), command.size());
  if (!payload.empty()) std::memcpy(at + sizeof header + command.size(), payload.data(), payload.size());
  tailUsed_ += bytes;
  tail_->published.store(tailUsed_, std::memory_order_release);
  ++pushedCount_;
  pushedBytes_ += bytes;

  // Only the step from idle to busy wakes the consumer; it clears the flag before it drains.
  return wakePending_.exchange(true, std::memory_order_acq_rel) ? PushResult::Taken : PushResult::TakenWake;
}

// ---- Consumer ----

NotificationQueue::DrainScope::DrainScope(NotificationQueue& q) : queue(q) {
  ++queue.drainDepth_;
  // Whatever is pushed from now on wakes the consumer again, so nothing is left unseen.
  queue.wakePending_.exchange(false, std::memory_order_acq_rel);
}

NotificationQueue::DrainScope::~DrainScope() {
  if (--queue.drainDepth_ == 0) queue.HandBackFinished();
}

bool NotificationQueue::Next(Record& record) {
  if (head_ == nullptr) {
    head_ = first_.load(std::memory_order_acquire);
    if (head_ == nullptr) return false;
    headRead_ = 0;
  }
  for (;;) {
    if (headRead_ < head_->published.load(std::memory_order_acquire)) break;
    Segment* next = head_->next.load(std::memory_order_acquire);
    if (next == nullptr) return false;
    // The producer publishes the last record of a segment before it moves on: look once more.
    if (headRead_ < head_->published.load(std::memory_order_acquire)) break;
    head_->link = finished_;
    finished_ = head_;
    head_ = next;
    headRead_ = 0;
  }

  const char* at = head_->Data() + headRead_;
  RecordHeader header;
  std::memcpy(&header, at, sizeof header);
  record.command = std::string_view(at + sizeof header, header.commandSize);
  record.payload = std::string_view(at + sizeof header + header.commandSize, header.payloadSize);
  const std::size_t bytes = RecordBytes(header.commandSize, header.payloadSize);
  headRead_ += bytes;
  // Only this thread writes the counters; the producer reads them for its bound.
  poppedCount_.store(poppedCount_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  poppedBytes_.store(poppedBytes_.load(std::memory_order_relaxed) + bytes, std::memory_order_release);
  return true;
}

bool NotificationQueue::HasNext() {
  if (head_ == nullptr) return first_.load(std::memory_order_acquire) != nullptr;
  return headRead_ < head_->published.load(std::memory_order_acquire) ||
         head_->next.load(std::memory_order_acquire) != nullptr;
}

bool NotificationQueue::Rearm() {
  if (!HasNext()) return false;
  // Already set: a producer has taken a notification since the drain began, and woke us for it.
  return !wakePending_.exchange(true, std::memory_order_acq_rel);
}

void NotificationQueue::HandBackFinished() {
  if (finished_ == nullptr) return;
  for (Segment* s = finished_; s != nullptr; s = s->link) {
    s->published.store(0, std::memory_order_relaxed);
    s->next.store(nullptr, std::memory_order_relaxed);
  }
  SegmentPool::Get().Give(finished_);
  finished_ = nullptr;
}

}  // namespace tavro
