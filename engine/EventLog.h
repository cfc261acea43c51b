// The engine's lines on stdout: one per session event, never one per message unless verbose.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace tavro::engine {

class EventLog {
 public:
  enum class Level { Quiet, Normal, Verbose };
  EventLog(std::ostream& out, Level level) : out_(out), level_(level) {}

  // The listening line and the summary: printed at every level.
  void Always(std::string_view line);
  // Session events and faults: not when quiet.
  void Event(std::string_view line);
  // One line per message: only when verbose.
  void Detail(std::string_view line);
  bool Verbose() const { return level_ == Level::Verbose; }

 private:
  void Write(std::string_view line);
  std::ostream& out_;
  Level level_;
};

// Text from a peer made safe for one log line: control and non-ASCII bytes as \xNN.
std::string Printable(std::string_view text);

}  // namespace tavro::engine
