#include "component/InstanceRoutes.h"

#include <array>
#include <mutex>

#include "component/TavroSMSServer.h"

namespace tavro {
namespace {

struct RouteTable {
  std::mutex mutex;
  std::array<InstanceRoute, kServerInstanceSlots> routes{};
};

RouteTable& Table() {
  static RouteTable table;
  return table;
}

bool InSlots(std::int32_t instance) { return instance >= 0 && instance < kServerInstanceSlots; }

}  // namespace

void PublishInstanceRoute(std::int32_t instance, InstanceRoute route) {
  if (!InSlots(instance)) return;
  RouteTable& table = Table();
  std::lock_guard lock(table.mutex);
  table.routes[static_cast<std::size_t>(instance)] = route;
}

void WithdrawInstanceRoute(std::int32_t instance) { PublishInstanceRoute(instance, InstanceRoute{}); }

std::optional<InstanceRoute> FindInstanceRoute(std::int32_t instance) {
  if (!InSlots(instance)) return std::nullopt;
  RouteTable& table = Table();
  std::lock_guard lock(table.mutex);
  const InstanceRoute& route = table.routes[static_cast<std::size_t>(instance)];
  if (route.window == 0) return std::nullopt;
  return route;
}

}  // namespace tavro
