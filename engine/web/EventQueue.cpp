/*
 * Carries copied engine reports to the inbox in batches and brings the read vectors back for
 * reuse. Push appends to events_, Take swaps the whole vector out, Return parks it in returned_,
 * and a later Push empties it through FreeReturned, which keeps the larger buffer in spare_ for a
 * following Take to put under events_. One mutex guards all of these vectors.
 */
#include "engine/web/EventQueue.h"

#include "engine/Router.h"

namespace tavro::engine::web {

bool EventQueue::Push(EngineEvent&& event, std::size_t bytes) {
  // Runs before the lock below because FreeReturned takes the same mutex, which is not recursive;
  // the atomic spares that extra locking when nothing came back.
  if (anyReturned_.load(std::memory_order_acquire)) FreeReturned();
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  // With maxBytes_ 100 and bytes_ 90, an event of 10 still fits and one of 11 is dropped.
  if (events_.size() >= maxEvents_ || bytes_ + bytes > maxBytes_) {
    ++lost_;
    return false;
  }
  events_.push_back(std::move(event));
  bytes_ += bytes;
  return true;
}

std::vector<EngineEvent> EventQueue::Take(std::chrono::milliseconds interval) {
  std::unique_lock lock(mutex_);
  closing_.wait_for(lock, interval, [&] { return closed_; });
  std::vector<EngineEvent> taken;
  if (closed_) return taken;
  taken.swap(events_);
  // events_ is empty after the first swap, so this only hands it the room kept in spare_.
  events_.swap(spare_);
  bytes_ = 0;
  return taken;
}

void EventQueue::Return(std::vector<EngineEvent>&& batch) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  if (returned_.empty()) {
    returned_.swap(batch);
  } else {
    // The engine has not come by since the last batch: keep this one's events with it.
    returned_.insert(returned_.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
  }
  anyReturned_.store(true, std::memory_order_release);
}

void EventQueue::FreeReturned() {
  std::vector<EngineEvent> old;
  {
    std::lock_guard lock(mutex_);
    old.swap(returned_);
    anyReturned_.store(false, std::memory_order_relaxed);
  }
  // Destroys the events with the mutex released, so Take and Return are not held up; clear keeps
  // the capacity compared below.
  old.clear();
  std::lock_guard lock(mutex_);
  if (spare_.capacity() < old.capacity()) spare_.swap(old);
}

void EventQueue::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  events_.clear();
  closing_.notify_all();
}

std::uint64_t EventQueue::Lost() const {
  std::lock_guard lock(mutex_);
  return lost_;
}

void QueueingObserver::Submitted(std::uint64_t session, std::string_view account, std::uint64_t messageId,
                                 const smpp::ShortMessage& sm, const SubmitPlan& plan, std::string_view recipient) {
  SubmitEvent e;
  e.at = std::chrono::system_clock::now();
  e.session = session;
  e.account = account;
  e.messageId = messageId;
  e.sm = sm;
  e.echo = plan.echo;
  e.unreachable = plan.unreachable;
  e.recipient = recipient;
  std::size_t bytes = sizeof e + sm.short_message.size();
  for (const auto& tlv : sm.tlvs.items) bytes += sizeof tlv + tlv.value.size();
  queue_.Push(std::move(e), bytes);
}

void QueueingObserver::Sent(std::uint64_t messageId, Outgoing kind, const Delivery& delivery) {
  OutgoingEvent e;
  e.at = std::chrono::system_clock::now();
  e.messageId = messageId;
  e.kind = kind;
  // Without a receipt pdu stays empty, so only sizeof e is charged.
  if (delivery.receipt) e.pdu = delivery.pdu;
  const std::size_t bytes = sizeof e + e.pdu.size();
  queue_.Push(std::move(e), bytes);
}

void QueueingObserver::Refused(std::uint64_t messageId, Outgoing kind, std::uint32_t status, unsigned refusals,
                               std::optional<std::chrono::milliseconds> retryIn) {
  OutgoingEvent e;
  e.at = std::chrono::system_clock::now();
  e.messageId = messageId;
  e.kind = kind;
  e.refusal = Refusal{status, refusals, retryIn};
  queue_.Push(std::move(e), sizeof e);
}

void QueueingObserver::SessionsChanged() { queue_.Push(SessionsEvent{}, sizeof(SessionsEvent)); }

}  // namespace tavro::engine::web
