// What a session tells the world: notifications for the host, and the bookkeeping its owner
// keeps on the host's side of the queue.
#pragma once

#include <cstdint>
#include <string>

namespace tavro::driver {

class SessionEvents {
 public:
  virtual ~SessionEvents() = default;
  // One notification ("connectionState", "sendSuccess", ...). Called on the I/O thread, in the
  // order the events happened, with no lock held. False when the host could not take it yet
  // (its queue is full): the session offers it again later, before any later one.
  virtual bool Notify(const char* command, const char* payload) = 0;
  // An accepted message has ended; called just before its "sendSuccess"/"sendFailed".
  virtual void MessageEnded() = 0;
  // The session stopped trying for the "connect" of that generation (the login was refused):
  // new envelopes are "not connected" until the next "connect".
  virtual void GaveUp(std::uint64_t generation) = 0;
};

struct Login {
  std::string server;
  std::int32_t port = 0;
  std::string user;
  std::string password;  // never logged, never part of a notification
};

}  // namespace tavro::driver
