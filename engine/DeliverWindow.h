// The deliver_sm a session has sent and not yet seen answered, in the order they were sent, each
// kept until its answer (a temporary error sends it again). Responses come nearly in order, so a
// ring with the sequence number as offset beats a map: no allocation per message once it has
// grown to the session's window.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "engine/Delivery.h"

namespace tavro::engine {

class DeliverWindow {
 public:
  using Clock = std::chrono::steady_clock;

  // lastSequence: the number before the first one to hand out.
  explicit DeliverWindow(std::uint32_t lastSequence = 0) : last_(lastSequence) {}

  // Takes the next sequence number (1 to 0x7FFFFFFF, then 1 again) for a deliver_sm sent now.
  std::uint32_t Add(Clock::time_point now, Delivery delivery = {});
  // The response to seq arrived: the delivery it answers, or nullopt when seq is not outstanding
  // (unknown, or answered).
  std::optional<Delivery> Answer(std::uint32_t seq);
  std::size_t Outstanding() const { return open_; }
  // Octets of the deliveries outstanding.
  std::size_t Bytes() const { return bytes_; }

  using GivenUp = std::function<void(Delivery&&)>;
  struct Expired {
    std::size_t count = 0;
    std::uint32_t lowest = 0;  // the first of them to be sent
  };
  // Gives up on those sent at or before cutoff, handing each to givenUp.
  Expired ExpireSentBefore(Clock::time_point cutoff, const GivenUp& givenUp = {});
  // Gives up on all.
  void Clear(const GivenUp& givenUp = {});
  // The delivery sent last.
  const Delivery& Newest() const { return At(count_ - 1).delivery; }

 private:
  struct Slot {
    std::uint32_t seq;
    Clock::time_point sent;
    bool open;
    Delivery delivery;
  };
  Slot& At(std::size_t i) { return slots_[(head_ + i) & (slots_.size() - 1)]; }
  const Slot& At(std::size_t i) const { return slots_[(head_ + i) & (slots_.size() - 1)]; }
  void Grow();
  void DropAnsweredFront();

  std::vector<Slot> slots_;  // count_ of them from head_, round; its size a power of two
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::size_t open_ = 0;
  std::size_t bytes_ = 0;
  std::uint32_t last_ = 0;
};

}  // namespace tavro::engine
