/*
 * Hands out sequence numbers and tracks which are still unanswered. Slots hold consecutive
 * numbers, so a response is found by its distance from the front slot; answered slots leave only
 * from the front, which keeps that distance valid.
 */
#include "engine/DeliverWindow.h"

namespace tavro::engine {
namespace {
constexpr std::uint32_t kMaxSequence = 0x7FFFFFFF;
}

std::uint32_t DeliverWindow::Add(Clock::time_point now) {
  last_ = last_ >= kMaxSequence ? 1 : last_ + 1;
  slots_.push_back({last_, now, true});
  ++open_;
  return last_;
}

bool DeliverWindow::Answer(std::uint32_t seq) {
  if (slots_.empty() || seq == 0 || seq > kMaxSequence) return false;
  const std::uint32_t first = slots_.front().seq;
  // Sequence numbers wrap from 0x7FFFFFFF to 1.
  const std::size_t offset = seq >= first ? seq - first : seq + kMaxSequence - first;
  // With 0x7FFFFFFE in front, seq 1 gives offset 2, the third slot. A number from before the front
  // gives a huge offset and ends here.
  if (offset >= slots_.size()) return false;
  Slot& slot = slots_[offset];
  if (!slot.open) return false;
  slot.open = false;
  --open_;
  DropAnsweredFront();
  return true;
}

DeliverWindow::Expired DeliverWindow::ExpireSentBefore(Clock::time_point cutoff) {
  Expired expired;
  // Sent in order, so the old ones are all at the front.
  for (Slot& slot : slots_) {
    if (slot.sent > cutoff) break;
    if (!slot.open) continue;
    if (expired.count++ == 0) expired.lowest = slot.seq;
    slot.open = false;
    --open_;
  }
  DropAnsweredFront();
  return expired;
}

void DeliverWindow::DropAnsweredFront() {
  while (!slots_.empty() && !slots_.front().open) slots_.pop_front();
}

void DeliverWindow::Clear() {
  slots_.clear();
  open_ = 0;
}

}  // namespace tavro::engine
