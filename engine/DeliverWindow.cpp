#include "engine/DeliverWindow.h"

namespace tavro::engine {
namespace {
constexpr std::uint32_t kMaxSequence = 0x7FFFFFFF;
}

std::uint32_t DeliverWindow::Add(Clock::time_point now, Delivery delivery) {
  last_ = last_ >= kMaxSequence ? 1 : last_ + 1;
  bytes_ += delivery.pdu.size();
  if (count_ == slots_.size()) Grow();
  At(count_++) = Slot{last_, now, true, std::move(delivery)};
  ++open_;
  return last_;
}

void DeliverWindow::Grow() {
  std::vector<Slot> grown(slots_.empty() ? 16 : slots_.size() * 2);
  for (std::size_t i = 0; i < count_; ++i) grown[i] = std::move(At(i));
  slots_.swap(grown);
  head_ = 0;
}

std::optional<Delivery> DeliverWindow::Answer(std::uint32_t seq) {
  if (count_ == 0 || seq == 0 || seq > kMaxSequence) return std::nullopt;
  const std::uint32_t first = At(0).seq;
  // Sequence numbers wrap from 0x7FFFFFFF to 1.
  const std::size_t offset = seq >= first ? seq - first : seq + kMaxSequence - first;
  if (offset >= count_) return std::nullopt;
  Slot& slot = At(offset);
  if (!slot.open) return std::nullopt;
  slot.open = false;
  --open_;
  std::optional<Delivery> answered(std::move(slot.delivery));
  bytes_ -= answered->pdu.size();
  DropAnsweredFront();
  return answered;
}

DeliverWindow::Expired DeliverWindow::ExpireSentBefore(Clock::time_point cutoff, const GivenUp& givenUp) {
  Expired expired;
  // Sent in order, so the old ones are all at the front.
  for (std::size_t i = 0; i < count_; ++i) {
    Slot& slot = At(i);
    if (slot.sent > cutoff) break;
    if (!slot.open) continue;
    if (expired.count++ == 0) expired.lowest = slot.seq;
    slot.open = false;
    --open_;
    bytes_ -= slot.delivery.pdu.size();
    if (givenUp) givenUp(std::move(slot.delivery));
  }
  DropAnsweredFront();
  return expired;
}

void DeliverWindow::DropAnsweredFront() {
  while (count_ > 0 && !At(0).open) {
    At(0).delivery = Delivery{};
    head_ = (head_ + 1) & (slots_.size() - 1);
    --count_;
  }
}

void DeliverWindow::Clear(const GivenUp& givenUp) {
  for (std::size_t i = 0; i < count_; ++i) {
    Slot& slot = At(i);
    if (slot.open && givenUp) givenUp(std::move(slot.delivery));
    slot.delivery = Delivery{};
  }
  head_ = 0;
  count_ = 0;
  open_ = 0;
  bytes_ = 0;
}

}  // namespace tavro::engine
