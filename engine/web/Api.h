// The inbox's HTTP side: the page, the API, the live feed, and the checks every request passes
// before any of them.
#pragma once

#include <httplib.h>

#include "engine/web/InboxState.h"

namespace tavro::engine::web {

void AddRoutes(httplib::Server& server, InboxState& state);

// Publishes a message's current state to the live feed; call with state.storeMutex held.
void PublishMessage(InboxState& state, std::uint64_t id);

}  // namespace tavro::engine::web
