// The engine's lines on stdout: one per session event, never one per message unless verbose.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "engine/Clock.h"

namespace tavro::engine {

// Lines a peer can cause once per PDU (or per connection attempt). Each kind prints its first few
// lines of an interval; the rest are counted and summed up in one line when the interval is over.
enum class Repeat : std::uint8_t {
  AcceptFailed,
  BindRefused,
  MalformedPdu,
  UnexpectedPdu,
  UnsupportedPdu,
  ClientNack,
  DeliverRefused,
  DeliverUnanswered,
  SubmitRefused,
  SubmitFault,
  HoldFull,
  kCount
};

class EventLog {
 public:
  enum class Level { Quiet, Normal, Verbose };
  static constexpr auto kRepeatInterval = std::chrono::seconds(10);
  static constexpr std::size_t kRepeatBurst = 5;

  EventLog(std::ostream& out, Level level, Clock& clock) : out_(out), level_(level), clock_(clock) {}

  // The listening line and the summary: printed at every level.
  void Always(std::string_view line);
  // Session events and faults: not when quiet.
  void Event(std::string_view line);
  // An event of a kind that may repeat fast: at most kRepeatBurst of a kind per kRepeatInterval
  // (AcceptFailed: one), then counted.
  void Repeated(Repeat kind, std::string_view line);
  // Prints the count of lines held back in intervals that are over (all: in every interval, for
  // the end). The engine calls it once a second.
  void FlushRepeats(bool all = false);
  // One line per message: only when verbose.
  void Detail(std::string_view line);
  bool Verbose() const { return level_ == Level::Verbose; }

 private:
  struct RepeatState {
    Clock::TimePoint since{};
    std::size_t printed = 0;
    std::uint64_t held = 0;
    std::string last;  // the last line held back
  };
  void Write(std::string_view line);
  void Summarise(RepeatState& state);

  std::ostream& out_;
  Level level_;
  Clock& clock_;
  std::array<RepeatState, static_cast<std::size_t>(Repeat::kCount)> repeats_{};
};

// Text from a peer made safe for one log line: control and non-ASCII bytes as \xNN.
std::string Printable(std::string_view text);

}  // namespace tavro::engine
