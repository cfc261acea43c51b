// The component's side of the end-to-end benchmark: SendSMSEx through the real driver, pumping
// the component's notifications on this thread as a console host does.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tavro::bench {

struct ComponentRunOptions {
  std::uint16_t port = 0;
  std::size_t count = 0;
  // Sends that have not ended yet, at most: the driver refuses beyond its queue limit.
  std::size_t inFlight = 50'000;
  // Messages a second offered, each sent at its time; 0 sends as fast as the component takes them.
  double rate = 0;
  // No outcome at all for this long ends the run with an error.
  std::chrono::milliseconds stall{30'000};
};

struct ComponentRunResult {
  std::size_t accepted = 0;
  std::size_t rejected = 0;
  std::size_t reports = 0;                    // OnSMSTransmitted / OnSMSDelivered / OnSMSUndeliverable during the run
  double seconds = 0;                         // first SendSMSEx to the last OnSMSAccepted
  double sendingSeconds = 0;                  // first SendSMSEx to the last
  double sendSeconds = 0;                     // time spent inside SendSMSEx, all calls
  std::vector<double> latencyMicros;          // SendSMSEx to its OnSMSAccepted
  double maxLagMicros = 0;                    // with a rate: how late the latest send was against its time
  std::map<std::string, std::size_t> errors;  // "code: text" of OnError, counted
  std::string error;                          // empty when the run completed
};

ComponentRunResult RunComponent(const ComponentRunOptions& options);

}  // namespace tavro::bench
