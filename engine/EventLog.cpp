#include "engine/EventLog.h"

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

void EventLog::Detail(std::string_view line) {
  if (level_ == Level::Verbose) Write(line);
}

std::string Printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace tavro::engine
