// The reading side of the owners' inboxes: a connection of its own to the store, for the inbox
// reader's thread, which waits on it for reports that other processes wrote for this process's
// owners (an SQLite table polled for changes, a Redis stream per owner read through its
// consumer group).
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "driver/store/StoredMessage.h"

namespace tavro::driver::store {

class InboxSource {
 public:
  virtual ~InboxSource() = default;

  // Connects (again); Error() says why not.
  virtual bool Open() = 0;
  virtual const std::string& Error() const = 0;
  // At most max reports from these owners' inboxes, each after its cursor, which it moves on;
  // waits up to wait while none is there (less when Interrupt is called). False when the store
  // failed: Open again.
  virtual bool Read(std::span<InboxCursor> cursors, std::size_t max, std::chrono::milliseconds wait,
                    std::vector<InboxEntry>& out) = 0;
  // From any thread: a Read under way (and every later one) returns at once.
  virtual void Interrupt() = 0;
};

}  // namespace tavro::driver::store
