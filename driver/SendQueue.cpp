#include "driver/SendQueue.h"

#include <algorithm>

namespace tavro::driver {

SendQueue::SendQueue(asio::io_context& io, const Config& config, std::function<void()> onResume)
    : config_(config),
      onResume_(std::move(onResume)),
      deadline_(io, [this] { OnDue(); }),
      pause_(config.throttle_pause) {}

MessageLedger::Entry* SendQueue::Next(PartRef& ref, Clock::time_point now) {
  if (paused_ || !Waiting()) return nullptr;
  if (!rate_.TryTake(now)) {
    rateWait_ = true;
    deadline_.NoLaterThan(rate_.NextFree());
    return nullptr;
  }
  // A token taken for an entry that ended meanwhile is not given back: the rate errs on the
  // side of fewer submits, never more.
  while (!retry_.empty()) {
    ref = retry_.front();
    retry_.pop_front();
    if (MessageLedger::Entry* entry = ledger_.Find(ref.message)) return entry;
  }
  while (!queue_.empty()) {
    MessageLedger::Entry* entry = ledger_.Find(queue_.front());
    if (entry == nullptr || entry->written >= entry->message.parts.size()) {
      queue_.pop_front();  // ended meanwhile (a part failed), or fully written
      continue;
    }
    ref = PartRef{queue_.front(), static_cast<std::uint32_t>(entry->written), ++ordinal_};
    // A message stays at the head until its last part is handed out, so the parts of two messages
    // are not interleaved on first writing.
    if (++entry->written == entry->message.parts.size()) queue_.pop_front();
    return entry;
  }
  return nullptr;
}

void SendQueue::Refused(const PartRef& ref, Clock::time_point now) {
  // Refusals may come out of order: with ordinals 3 and 7 waiting, 5 goes between them.
  auto at = std::upper_bound(retry_.begin(), retry_.end(), ref.ordinal,
                             [](std::uint64_t ordinal, const PartRef& r) { return ordinal < r.ordinal; });
  retry_.insert(at, ref);
  // Further refusals during a pause neither extend it nor double the next one. Starting at 1 s
  // with a maximum of 5 s, successive pauses last 1, 2, 4 and 5 s.
  if (paused_) return;
  paused_ = true;
  pausedUntil_ = now + pause_;
  pause_ = std::min(pause_ * 2, config_.throttle_pause_max);
  deadline_.NoLaterThan(pausedUntil_);
}

void SendQueue::OnBound() {
  paused_ = false;
  pause_ = config_.throttle_pause;
  deadline_.Cancel();
}

void SendQueue::OnLinkClosed() {
  paused_ = false;
  rateWait_ = false;
  deadline_.Cancel();
}

std::vector<std::uint64_t> SendQueue::TakeWaiting() {
  std::vector<std::uint64_t> keys;
  keys.reserve(retry_.size() + queue_.size());
  for (const PartRef& ref : retry_) keys.push_back(ref.message);
  // A message with both refused and unwritten parts yields its key more than once.
  for (std::uint64_t key : queue_) keys.push_back(key);
  retry_.clear();
  queue_.clear();
  std::sort(keys.begin(), keys.end());  // ledger keys grow in the order messages were accepted
  return keys;
}

void SendQueue::OnDue() {
  const Clock::time_point now = Clock::now();
  if (paused_ && now >= pausedUntil_) paused_ = false;
  if (rateWait_ && now >= rate_.NextFree()) rateWait_ = false;
  if (paused_) deadline_.NoLaterThan(pausedUntil_);
  if (rateWait_) deadline_.NoLaterThan(rate_.NextFree());
  if (!paused_ && !rateWait_) onResume_();
}

}  // namespace tavro::driver
