// The driver's tunables in one place: window, timers, backoff and limits.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::driver {

using Millis = std::chrono::milliseconds;

struct Config {
  // Submits written and not yet answered, per session.
  std::size_t window = 64;
  // Every request (bind, submit, enquire_link, unbind) must be answered within this time.
  Millis response_timeout{10'000};
  // Resolving the server name and opening the TCP connection.
  Millis connect_timeout{10'000};
  // Nothing read for this long: probe the link with enquire_link.
  Millis enquire_link_idle{30'000};
  // How long "disconnect" waits for unbind_resp before it closes the socket.
  Millis unbind_timeout{1'000};

  // Reconnection: the first delay, doubled per failed attempt up to the maximum, each varied
  // by up to +/- backoff_jitter_percent so that many clients do not retry in step.
  Millis backoff_initial{500};
  Millis backoff_max{30'000};
  unsigned backoff_jitter_percent = 25;

  // Accepted messages that have not ended yet (queued or awaiting their answer).
  std::size_t queue_limit = 100'000;

  // ESME_RTHROTTLED / ESME_RMSGQFUL: pause the link, growing per refusal, and resubmit.
  Millis throttle_pause{200};
  Millis throttle_pause_max{5'000};
  // Refusals of one part beyond this end the message with "sendFailed".
  unsigned throttle_retry_limit = 10;

  // Correlation of delivery receipts with submitted messages.
  std::size_t receipt_max_tracked = 250'000;
  std::chrono::seconds receipt_max_age{24 * 3600};
  // Receipts whose message id is not known yet (their submit_sm_resp is still on its way).
  std::size_t receipt_max_held = 1'000;
  Millis receipt_hold{10'000};

  // Incoming concatenated messages waiting for their missing parts.
  std::size_t reassembly_max_pending = 1'000;
  std::chrono::seconds reassembly_max_age{300};
};

// Applies "key=value,key=value" overrides (the names are Config's members, durations with the
// unit as suffix: response_timeout_ms, receipt_max_age_s). Unknown keys and bad values are
// skipped, each with one message in errors; the rest still apply.
void ApplyConfigOverrides(std::string_view text, Config& config, std::vector<std::string>& errors);

// The names ApplyConfigOverrides accepts, for documentation and error messages.
std::vector<std::string> ConfigKeys();

}  // namespace tavro::driver
