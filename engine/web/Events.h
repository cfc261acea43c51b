// What the engine reported, as the inbox keeps it on its way from the engine's thread to the
// inbox's: copies, so that nothing is shared between the two.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "engine/Observer.h"
#include "smpp/Pdu.h"

namespace tavro::engine::web {

using TimePoint = std::chrono::system_clock::time_point;

// A submit the engine accepted.
struct SubmitEvent {
  TimePoint at;
  std::uint64_t session = 0;
  std::string account;
  std::uint64_t messageId = 0;
  smpp::ShortMessage sm;
  bool echo = false;
  bool unreachable = false;
  std::string recipient;  // the account it was routed to, or empty
};

// A client's temporary refusal of a receipt, echo or forwarded copy.
struct Refusal {
  std::uint32_t status = 0;
  unsigned count = 0;                                // refusals of it so far
  std::optional<std::chrono::milliseconds> retryIn;  // none: it has expired
};

// A receipt, echo or forwarded copy that left for a submit, or that its client refused for now.
struct OutgoingEvent {
  TimePoint at;
  std::uint64_t messageId = 0;
  Outgoing kind = Outgoing::Enroute;
  std::string pdu;  // the encoded deliver_sm; only for receipts that left
  std::optional<Refusal> refusal;
};

// A session bound or closed.
struct SessionsEvent {};

using EngineEvent = std::variant<SubmitEvent, OutgoingEvent, SessionsEvent>;

}  // namespace tavro::engine::web
