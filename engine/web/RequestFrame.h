// Where a request ends in the bytes a connection has read: its head up to the blank line, and the
// body its Content-Length announces. The inbox reads each request whole before a thread handles
// it, and refuses here what it will not take: a head or a body beyond its bound, a body sent in
// chunks, a Content-Length that is not one number.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavro::engine::web {

struct FrameLimits {
  std::size_t maxHead = 16 * 1024;  // request line and headers, the blank line included
  std::size_t maxBody = 64 * 1024;
};

struct Frame {
  enum class State { Incomplete, Complete, Refused };
  State state = State::Incomplete;
  std::size_t length = 0;        // the head and the body, once the head is complete
  bool headComplete = false;     // the blank line has come (the body may not have)
  bool expectsContinue = false;  // the head asks for "100 Continue" before it sends the body
  int status = 0;                // Refused: 400, 411, 413 or 431
  std::string reason;            // Refused: what was wrong and what to do
};

// What bytes, the start of a connection's next request, hold of it.
Frame FindFrame(std::string_view bytes, const FrameLimits& limits);

}  // namespace tavro::engine::web
