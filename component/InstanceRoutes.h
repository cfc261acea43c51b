// Where a driver notification goes: per instance slot, the window, the thread and the queue of
// the component that holds the slot. The driver's thread reads this table instead of
// ServerInstances, so it never touches a component, alive or being destroyed.
#pragma once

#include <cstdint>
#include <string_view>
#include <thread>

#include "platform/Messages.h"

namespace tavro {

class NotificationQueue;

struct InstanceRoute {
  HWND window = 0;
  std::thread::id owner;
  NotificationQueue* queue = nullptr;
};

// Called by the component once its window and queue exist, and at its destruction (or when its
// construction failed after its driver instance was made). Once WithdrawInstanceRoute has
// returned, no thread touches the queue again, and the slot stays gone. Thread-safe.
void PublishInstanceRoute(std::int32_t instance, InstanceRoute route);
void WithdrawInstanceRoute(std::int32_t instance);

enum class HandOff {
  Unknown,    // a number outside the slots or one no component held yet: dropped
  Gone,       // the slot's component was destroyed: dropped, and its driver instance should stop
  OwnThread,  // called on the component's own thread: the caller dispatches at once
  Queued,     // copied into the component's queue; its thread raises the events
  Full,       // the component's queue is full: not taken
};

// Copies the notification into the queue of the instance's component when called on another
// thread than the component's, and wakes that thread when its queue was idle. Thread-safe;
// callers on different threads are served one at a time per slot.
HandOff HandOffNotification(std::int32_t instance, std::string_view command, std::string_view payload);

}  // namespace tavro
