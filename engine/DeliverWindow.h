// The deliver_sm a session has sent and not yet seen answered, in the order they were sent, each
// kept until its answer (a temporary error sends it again). Responses come nearly in order, so a
// ring with the sequence number as offset beats a map. Each slot copies its delivery into room
// it keeps from one delivery to the next (small ones only), so that a steady flow allocates and
// frees nothing here, and the delivery itself is freed at once, as soon as it is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/Clock.h"
#include "engine/Delivery.h"

namespace tavro::engine {

class DeliverWindow {
 public:
  // lastSequence: the number before the first one to hand out.
  explicit DeliverWindow(std::uint32_t lastSequence = 0) : last_(lastSequence) {}

  // Takes the next sequence number (1 to 0x7FFFFFFF, then 1 again) for a deliver_sm sent now.
  std::uint32_t Add(Clock::TimePoint now, const Delivery& delivery = {});
  // The response to seq arrived: the delivery it answers (valid until the window's next call),
  // or null when seq is not outstanding (unknown, or answered).
  const Delivery* Answer(std::uint32_t seq);
  std::size_t Outstanding() const { return open_; }
  // Octets of the deliveries outstanding.
  std::size_t Bytes() const { return bytes_; }

  // Deliveries given up on: how many, the octets of those never refused, and copies of those
  // that were (their retries end).
  struct GivenUp {
    std::size_t count = 0;
    std::uint32_t lowest = 0;  // the first of them to be sent
    std::size_t bytes = 0;
    std::vector<Delivery> refused;
  };
  // Gives up on those sent at or before cutoff.
  GivenUp ExpireSentBefore(Clock::TimePoint cutoff);
  // Gives up on all.
  GivenUp Clear();

 private:
  struct Slot {
    std::uint32_t seq;
    Clock::TimePoint sent;
    bool open;
    Delivery delivery;
  };
  Slot& At(std::size_t i) { return slots_[(head_ + i) & (slots_.size() - 1)]; }
  const Slot& At(std::size_t i) const { return slots_[(head_ + i) & (slots_.size() - 1)]; }
  void Grow();
  void DropAnsweredFront();
  void GiveUp(Slot& slot, GivenUp& gone);

  std::vector<Slot> slots_;  // count_ of them from head_, round; its size a power of two
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::size_t open_ = 0;
  std::size_t bytes_ = 0;
  std::uint32_t last_ = 0;
};

}  // namespace tavro::engine
