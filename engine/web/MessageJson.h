// The inbox's JSON: messages, sessions and fault switches as the API and the live feed show them.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/Faults.h"
#include "engine/Observer.h"
#include "engine/web/MessageStore.h"

namespace tavro::engine::web {

// "2026-12-20T09:35:54.123Z"
std::string IsoTime(TimePoint at);
// "GSM 03.38", "UCS2", "Latin-1", ... (also for the GSM 03.38 groups, which name their alphabet),
// or "0x05"
std::string CodingName(std::uint8_t dataCoding);

nlohmann::json ToJson(const Message& message);
nlohmann::json ToJson(const std::vector<SessionInfo>& sessions);
// The four switches the page offers: throttle, failEvery, stopAnswering, dropLink.
nlohmann::json FaultsToJson(const FaultOptions& faults);

// Text for the wire: invalid UTF-8 from a peer (a system id, say) becomes U+FFFD.
std::string Dump(const nlohmann::json& value);

}  // namespace tavro::engine::web
