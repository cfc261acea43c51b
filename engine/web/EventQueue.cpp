#include "engine/web/EventQueue.h"

#include "engine/Router.h"

namespace tavro::engine::web {

bool EventQueue::Push(EngineEvent&& event, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  if (events_.size() >= maxEvents_ || bytes_ + bytes > maxBytes_) {
    ++lost_;
    return false;
  }
  const bool wasEmpty = events_.empty();
  events_.push_back(std::move(event));
  bytes_ += bytes;
  if (wasEmpty) ready_.notify_one();
  return true;
}

std::vector<EngineEvent> EventQueue::Take(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, timeout, [&] { return closed_ || !events_.empty(); });
  std::vector<EngineEvent> taken;
  if (closed_) return taken;
  taken.swap(events_);
  bytes_ = 0;
  return taken;
}

void EventQueue::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  events_.clear();
  ready_.notify_all();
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
  if (delivery.receipt) e.pdu = delivery.pdu;
  const std::size_t bytes = sizeof e + e.pdu.size();
  queue_.Push(std::move(e), bytes);
}

void QueueingObserver::SessionsChanged() { queue_.Push(SessionsEvent{}, sizeof(SessionsEvent)); }

}  // namespace tavro::engine::web
