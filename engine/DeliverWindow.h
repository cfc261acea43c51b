// The deliver_sm a session has sent and not yet seen answered, in the order they were sent.
// Responses come nearly in order, so a queue with the sequence number as offset beats a map:
// no allocation per message.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace tavro::engine {

class DeliverWindow {
 public:
  using Clock = std::chrono::steady_clock;

  // lastSequence: the number before the first one to hand out.
  explicit DeliverWindow(std::uint32_t lastSequence = 0) : last_(lastSequence) {}

  // Takes the next sequence number (1 to 0x7FFFFFFF, then 1 again) for a deliver_sm sent now.
  std::uint32_t Add(Clock::time_point now);
  // The response to seq arrived: false when seq is not outstanding (unknown, or answered).
  bool Answer(std::uint32_t seq);
  std::size_t Outstanding() const { return open_; }

  struct Expired {
    std::size_t count = 0;
    std::uint32_t lowest = 0;  // the first of them to be sent
  };
  // Gives up on those sent at or before cutoff.
  Expired ExpireSentBefore(Clock::time_point cutoff);
  void Clear();

 private:
  struct Slot {
    std::uint32_t seq;
    Clock::time_point sent;
    bool open;
  };
  void DropAnsweredFront();

  std::deque<Slot> slots_;
  std::size_t open_ = 0;
  std::uint32_t last_ = 0;
};

}  // namespace tavro::engine
