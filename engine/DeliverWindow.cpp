#include "engine/DeliverWindow.h"

namespace tavro::engine {
namespace {
constexpr std::uint32_t kMaxSequence = 0x7FFFFFFF;
// Room a slot keeps for the next delivery: a receipt's. Larger room goes with its answer.
constexpr std::size_t kKeptRoom = kReceiptSize;
// A ring that a burst made this large gives its room back once the window is empty.
constexpr std::size_t kKeptSlots = 256;
}  // namespace

std::uint32_t DeliverWindow::Add(Clock::TimePoint now, const Delivery& delivery) {
  DropAnsweredFront();
  last_ = last_ >= kMaxSequence ? 1 : last_ + 1;
  bytes_ += delivery.pdu.size();
  if (count_ == slots_.size()) Grow();
  Slot& slot = At(count_++);
  slot.seq = last_;
  slot.sent = now;
  slot.open = true;
  // Copied into the room the slot has: a string assigned to keeps its capacity.
  slot.delivery.pdu.assign(delivery.pdu);
  slot.delivery.after = delivery.after;
  slot.delivery.messageId = delivery.messageId;
  slot.delivery.finalReceiptAt = delivery.finalReceiptAt;
  slot.delivery.receipt = delivery.receipt;
  slot.delivery.kind = delivery.kind;
  slot.delivery.refusals = delivery.refusals;
  ++open_;
  return last_;
}

void DeliverWindow::Grow() {
  std::vector<Slot> grown(slots_.empty() ? 16 : slots_.size() * 2);
  for (std::size_t i = 0; i < count_; ++i) grown[i] = std::move(At(i));
  slots_.swap(grown);
  head_ = 0;
}

const Delivery* DeliverWindow::Answer(std::uint32_t seq) {
  // The one answered before goes now: what it handed out is no longer used.
  DropAnsweredFront();
  if (count_ == 0 || seq == 0 || seq > kMaxSequence) return nullptr;
  const std::uint32_t first = At(0).seq;
  // Sequence numbers wrap from 0x7FFFFFFF to 1.
  const std::size_t offset = seq >= first ? seq - first : seq + kMaxSequence - first;
  if (offset >= count_) return nullptr;
  Slot& slot = At(offset);
  if (!slot.open) return nullptr;
  slot.open = false;
  --open_;
  bytes_ -= slot.delivery.pdu.size();
  return &slot.delivery;
}

void DeliverWindow::GiveUp(Slot& slot, GivenUp& gone) {
  if (gone.count++ == 0) gone.lowest = slot.seq;
  slot.open = false;
  --open_;
  bytes_ -= slot.delivery.pdu.size();
  if (slot.delivery.refusals) gone.refused.push_back(slot.delivery);
  else gone.bytes += slot.delivery.pdu.size();
}

DeliverWindow::GivenUp DeliverWindow::ExpireSentBefore(Clock::TimePoint cutoff) {
  DropAnsweredFront();
  GivenUp gone;
  // Sent in order, so the old ones are all at the front.
  for (std::size_t i = 0; i < count_; ++i) {
    Slot& slot = At(i);
    if (slot.sent > cutoff) break;
    if (slot.open) GiveUp(slot, gone);
  }
  DropAnsweredFront();
  return gone;
}

void DeliverWindow::DropAnsweredFront() {
  while (count_ > 0 && !At(0).open) {
    std::string& room = At(0).delivery.pdu;
    if (room.capacity() > kKeptRoom) std::string().swap(room);
    head_ = (head_ + 1) & (slots_.size() - 1);
    --count_;
  }
  if (count_ == 0 && slots_.size() > kKeptSlots) {
    std::vector<Slot>().swap(slots_);
    head_ = 0;
  }
}

DeliverWindow::GivenUp DeliverWindow::Clear() {
  GivenUp gone;
  for (std::size_t i = 0; i < count_; ++i)
    if (At(i).open) GiveUp(At(i), gone);
  std::vector<Slot>().swap(slots_);
  head_ = 0;
  count_ = 0;
  open_ = 0;
  bytes_ = 0;
  return gone;
}

}  // namespace tavro::engine
