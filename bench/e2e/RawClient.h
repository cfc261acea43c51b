// The yardstick of the end-to-end benchmark: a pipelined SMPP client on a plain socket and the
// smpp/ codec alone. It binds as a transceiver, keeps a window of submits outstanding, answers
// every deliver_sm (the receipts), and does the same encoding work per message as the driver.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavro::bench {

struct RawRunOptions {
  std::uint16_t port = 0;
  std::string user;
  std::string password;
  std::size_t count = 0;
  std::size_t window = 64;
  std::uint8_t registeredDelivery = 0;
  // No answer at all for this long ends the run with an error.
  std::chrono::milliseconds stall{30'000};
};

struct RawRunResult {
  std::size_t accepted = 0;
  std::size_t refused = 0;            // submit_sm_resp with an error status
  std::size_t receipts = 0;           // deliver_sm answered during the run
  double seconds = 0;                 // first submit written to last submit_sm_resp read
  std::vector<double> latencyMicros;  // submit written to its response read, per message
  std::string error;                  // empty when the run completed
};

RawRunResult RunRawClient(const RawRunOptions& options);

}  // namespace tavro::bench
