#include "component/InstanceRoutes.h"

#include <array>
#include <mutex>

#include "component/NotificationQueue.h"
#include "component/TavroSMSServer.h"

namespace tavro {
namespace {

// One lock per slot: the driver's one I/O thread takes it alone (no syscall), and it keeps a
// second notifying thread, or the component's destruction, out of the queue's producer side.
struct Slot {
  std::mutex mutex;
  InstanceRoute route;
  bool gone = false;  // its component was destroyed; numbers are never handed out again
};

std::array<Slot, kServerInstanceSlots>& Slots() {
  static std::array<Slot, kServerInstanceSlots> slots;
  return slots;
}

bool InSlots(std::int32_t instance) { return instance >= 0 && instance < kServerInstanceSlots; }

}  // namespace

void PublishInstanceRoute(std::int32_t instance, InstanceRoute route) {
  if (!InSlots(instance)) return;
  Slot& slot = Slots()[static_cast<std::size_t>(instance)];
  std::lock_guard lock(slot.mutex);
  slot.route = route;
}

void WithdrawInstanceRoute(std::int32_t instance) {
  if (!InSlots(instance)) return;
  Slot& slot = Slots()[static_cast<std::size_t>(instance)];
  std::lock_guard lock(slot.mutex);
  slot.route = InstanceRoute{};
  slot.gone = true;
}

HandOff HandOffNotification(std::int32_t instance, std::string_view command, std::string_view payload) {
  if (!InSlots(instance)) return HandOff::Unknown;
  Slot& slot = Slots()[static_cast<std::size_t>(instance)];
  std::lock_guard lock(slot.mutex);
  const InstanceRoute& route = slot.route;
  if (route.queue == nullptr) return slot.gone ? HandOff::Gone : HandOff::Unknown;
  if (route.owner == std::this_thread::get_id()) return HandOff::OwnThread;
  switch (route.queue->Push(command, payload)) {
    case NotificationQueue::PushResult::Full:
      return HandOff::Full;
    case NotificationQueue::PushResult::Taken:
      return HandOff::Queued;
    case NotificationQueue::PushResult::TakenWake:
      break;
  }
  // Under the lock, so the queue is still there if the post fails (out of memory): the next
  // notification then tries the wake-up again. No lock is taken in the other order.
  if (!PostMessage(route.window, MSG_DRIVER_NOTIFICATION, 0, 0)) route.queue->WakeLost();
  return HandOff::Queued;
}

}  // namespace tavro
