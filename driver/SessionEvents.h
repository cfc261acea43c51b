// What a session tells the world: notifications for the host, and the bookkeeping its owner
// keeps on the host's side of the queue.
#pragma once

#include <cstdint>
#include <string>

namespace tavro::driver {

// What became of a notification offered to the host.
enum class NotifyResult {
  Taken,  // raised or queued for the component (TAVRO_NOTIFY_TAKEN, and any value not known)
  Busy,   // not taken yet: offered again later, before any later one (TAVRO_NOTIFY_BUSY)
  Gone,   // the instance's component is gone: nothing will take its notifications again
  // Queued for the component's thread (TAVRO_NOTIFY_QUEUED): taken, but raised only once the
  // component's "raised" count reaches it.
  Queued,
};

class SessionEvents {
 public:
  virtual ~SessionEvents() = default;
  // One notification ("connectionState", "sendSuccess", ...). Called on the I/O thread, in the
  // order the events happened, with no lock held.
  virtual NotifyResult Notify(const char* command, const char* payload) = 0;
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
