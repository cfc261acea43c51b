#include "component/NotificationQueue.h"

#include <algorithm>
#include <cstring>
#include <new>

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
  Segment* link = nullptr;                // in the spare, finished and handed-back lists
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

// One allocation of about a page: small enough that 1,001 idle components hold little, large
// enough that the producer changes segments only every dozen receipts or so.
constexpr std::size_t kSegmentBytes = 4096 - 16;  // leaves room for malloc's own header
constexpr std::size_t kSegmentCapacity = kSegmentBytes - 32;
// Spare segments, ready to be filled again, that all the queues of the process keep between
// them once their consumers have caught up; the rest go back to the heap. One busy queue keeps
// enough not to trade segments with the heap as its backlog comes and goes, and a thousand quiet
// ones do not each keep what their busiest moment needed. While a queue has a backlog it keeps
// every segment handed back (its byte bound limits them).
constexpr std::size_t kSpareBudget = 256;  // 1 MiB
std::atomic<std::size_t> spareSegments{0};

// Larger texts than this are no notification; refusing them keeps the sizes below from overflowing.
constexpr std::size_t kMaxText = std::size_t{1} << 30;

}  // namespace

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
  FreeLinked(handedBack_.load(std::memory_order_acquire));
  while (spare_ != nullptr) Segment::Free(TakeSpare());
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

void NotificationQueue::KeepSpare(Segment* segment) {
  segment->link = spare_;
  spare_ = segment;
  spareSegments.fetch_add(1, std::memory_order_relaxed);
}

NotificationQueue::Segment* NotificationQueue::TakeSpare() {
  Segment* segment = spare_;
  if (segment == nullptr) return nullptr;
  spare_ = segment->link;
  segment->link = nullptr;
  spareSegments.fetch_sub(1, std::memory_order_relaxed);
  return segment;
}

void NotificationQueue::TakeHandedBack() {
  Segment* segment = handedBack_.exchange(nullptr, std::memory_order_acquire);
  if (segment == nullptr) return;
  poppedCountSeen_ = poppedCount_.load(std::memory_order_acquire);
  poppedBytesSeen_ = poppedBytes_.load(std::memory_order_acquire);
  const bool caughtUp = pushedBytes_ - poppedBytesSeen_ < kSegmentCapacity;
  while (segment != nullptr) {
    Segment* next = segment->link;
    if (segment->capacity == kSegmentCapacity &&
        (!caughtUp || spareSegments.load(std::memory_order_relaxed) < kSpareBudget)) {
      KeepSpare(segment);
    } else {
      Segment::Free(segment);  // made on this thread, so freed on it too
    }
    segment = next;
  }
  if (!caughtUp) return;
  // Spares kept through a backlog go back once the process holds more than its budget.
  while (spare_ != nullptr && spareSegments.load(std::memory_order_relaxed) > kSpareBudget) {
    Segment::Free(TakeSpare());
  }
}

NotificationQueue::Segment* NotificationQueue::SegmentFor(std::size_t bytes) {
  if (bytes > kSegmentCapacity) return Segment::Make(bytes);
  // Collected at every change of segment, so handed-back segments do not pile up unseen.
  TakeHandedBack();
  Segment* segment = TakeSpare();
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
  Segment* last = finished_;
  for (Segment* s = finished_; s != nullptr; s = s->link) {
    s->published.store(0, std::memory_order_relaxed);
    s->next.store(nullptr, std::memory_order_relaxed);
    last = s;
  }
  // Only the producer takes from this list, and it takes all of it at once, so a plain
  // compare-and-swap push has no ABA case.
  Segment* head = handedBack_.load(std::memory_order_relaxed);
  do {
    last->link = head;
  } while (!handedBack_.compare_exchange_weak(head, finished_, std::memory_order_release, std::memory_order_relaxed));
  finished_ = nullptr;
}

}  // namespace tavro
