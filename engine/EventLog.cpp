/*
 * Filters log lines by level and writes them out at once, and holds back floods of similar lines.
 * Each kind has its own interval, printed count and held count; Repeated and FlushRepeats both
 * report what was held through Summarise.
 */
#include "engine/EventLog.h"

#include "hex/Hex.h"

namespace tavro::engine {

void EventLog::Write(std::string_view line) {
  // Flushed line by line: tests and scripts read it through a pipe while the engine runs.
  out_ << line << '\n';
  out_.flush();
}

void EventLog::Always(std::string_view line) { Write(line); }

void EventLog::Event(std::string_view line) {
  if (level_ != Level::Quiet) Write(line);
}

void EventLog::Repeated(Repeat kind, std::string_view line) {
  if (level_ == Level::Quiet) return;
  RepeatState& state = repeats_[static_cast<std::size_t>(kind)];
  const auto now = clock_.Now();
  // An interval starts with the first line after the last one ran out. Of eight SubmitRefused
  // lines within ten seconds, five are printed and three counted, and only the eighth is kept as
  // the sample.
  if (now - state.since >= kRepeatInterval) {
    Summarise(state);
    state.since = now;
    state.printed = 0;
  }
  const std::size_t burst = kind == Repeat::AcceptFailed ? 1 : kRepeatBurst;
  if (state.printed < burst) {
    ++state.printed;
    Write(line);
    return;
  }
  ++state.held;
  state.last.assign(line);
}

void EventLog::FlushRepeats(bool all) {
  const auto now = clock_.Now();
  // Leaves since and printed alone, so a flush does not grant a kind a new burst.
  for (RepeatState& state : repeats_)
    if (state.held && (all || now - state.since >= kRepeatInterval)) Summarise(state);
}

void EventLog::Summarise(RepeatState& state) {
  if (!state.held) return;
  Write("(" + std::to_string(state.held) + " more lines like this one in the last " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kRepeatInterval).count()) +
        " s were not printed) " + state.last);
  state.held = 0;
  state.last.clear();
}

void EventLog::Detail(std::string_view line) {
  if (level_ == Level::Verbose) Write(line);
}

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // The backslash is escaped too, so a peer's literal \x0a cannot pass for an escaped newline.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += ch;
    } else {
      hex::AppendByteEscape(out, c, hex::Case::Lower);
    }
  }
  return out;
}

}  // namespace tavro::engine
