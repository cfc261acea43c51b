// Where a driver notification made on another thread must go: per instance slot, the window and
// the thread of the component that holds the slot. The driver's thread reads this table instead
// of ServerInstances, so it never touches a component, alive or being destroyed.
#pragma once

#include <cstdint>
#include <optional>
#include <thread>

#include "platform/Messages.h"

namespace tavro {

struct InstanceRoute {
  HWND window = 0;
  std::thread::id owner;
};

// Called by the component once its window exists, and at its destruction. Thread-safe.
void PublishInstanceRoute(std::int32_t instance, InstanceRoute route);
void WithdrawInstanceRoute(std::int32_t instance);

// The route of a living component, or nothing for a number outside the slots, an empty slot or
// a destroyed component. Thread-safe.
std::optional<InstanceRoute> FindInstanceRoute(std::int32_t instance);

}  // namespace tavro
