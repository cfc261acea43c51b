// Faults the engine injects on demand, so clients' error handling can be tested.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/Clock.h"

namespace tavro::engine {

enum class HostileMode {
  None,
  BadLength,    // answers a submit with a header claiming command_length 2,000,000,000
  ShortLength,  // answers a submit with a header claiming command_length 8
  WrongSeq,     // answers a submit with a sequence number the client never sent
  Unsolicited,  // after a bind, sends a submit_sm_resp and a bind_transceiver_resp nobody asked for
  Truncated,    // answers the first submit with half a PDU, then closes
  Garbage,      // after a bind, writes random bytes
};
std::optional<HostileMode> HostileModeFromName(std::string_view name);
std::string_view HostileModeName(HostileMode mode);

struct FaultOptions {
  std::optional<std::uint32_t> throttle;            // submits a second per session before ESME_RTHROTTLED
  std::optional<std::uint32_t> queueFullEvery;      // every Nth submit of a session: ESME_RMSGQFUL
  std::optional<std::uint32_t> failEvery;           // every Nth submit of a session: ESME_RSUBMITFAIL
  std::optional<std::uint64_t> stopAnsweringAfter;  // PDUs of a session after which it goes silent
  std::optional<std::uint64_t> dropAfter;           // PDUs of a session after which it closes the link
  bool refuseBinds = false;
  HostileMode hostile = HostileMode::None;
};

// The submit faults of one session: throttling in one-second windows, and the every-Nth counters.
class SubmitFaults {
 public:
  explicit SubmitFaults(const FaultOptions& options) : options_(options) {}

  // The status a submit arriving at now gets instead of being accepted, or ESME_ROK. A throttled
  // submit does not count towards the every-Nth counters nor towards the second's allowance.
  std::uint32_t Decide(Clock::TimePoint now);

 private:
  const FaultOptions& options_;
  Clock::TimePoint windowStart_{};
  std::uint32_t inWindow_ = 0;
  std::uint64_t submits_ = 0;
};

}  // namespace tavro::engine
