// A component on the real driver, bound to a tavro-engine on the loopback, with an outcome
// ledger and counters of its connection events. Everything runs on the test's thread: the
// driver's notifications arrive through the component's window and are dispatched by the
// pumping calls here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "OutcomeLedger.h"
#include "component/TavroSMSServer.h"

namespace tavro::test {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Sanitizer builds run fewer messages and wait longer.
bool SanitizedBuild();
std::size_t Scaled(std::size_t plain, std::size_t sanitized);
milliseconds ScaledTime(milliseconds plain, milliseconds sanitized);

// Driver timer overrides for this process (TAVROCLIENT_SETTINGS). Call before the first component
// is created: the driver reads them when it starts.
void SetDriverConfig(const std::string& overrides);

// Resident set size of this process now, from /proc/self/status.
std::size_t CurrentRssBytes();

class EngineProcess;
// A count from the engine's exit summary ("summary: sessions 3, ..., submits 4116, ..."), by
// its name; nullopt when the engine printed no summary or no such count.
std::optional<std::size_t> EngineSummaryCount(const EngineProcess& engine, const std::string& name);

class FaultClient {
 public:
  // A component with AutoReconnectIfLinkDown, aimed at 127.0.0.1:port, not yet active.
  explicit FaultClient(std::uint16_t port);
  ~FaultClient();
  FaultClient(const FaultClient&) = delete;
  FaultClient& operator=(const FaultClient&) = delete;

  TTavroSMSServer& Component() { return component_; }
  OutcomeLedger& Ledger() { return ledger_; }

  // Sets Active and pumps until OnServerConnected.
  bool Connect(milliseconds timeout);
  // Clears Active; the driver ends what it still holds.
  void Disconnect() { component_.SetActive(false); }

  // Dispatches the component's notifications until done() or the timeout; returns done().
  bool PumpUntil(const std::function<bool()>& done, milliseconds timeout);
  // Dispatches for the given time, whatever arrives.
  void PumpFor(milliseconds time);

  // Sends one message through SendSMSEx and records it; returns its SMS ID.
  std::string Send();
  // Sends count messages, pumping whenever window of them have not ended yet. False when the
  // window did not drain within stall (the link is stuck); ids, when given, receives the IDs.
  bool SendAll(std::size_t count, std::size_t window, milliseconds stall, std::vector<std::string>* ids = nullptr);
  // Pumps until every message sent has ended.
  bool WaitSettled(milliseconds timeout);

  // Connection events so far, and when the last OnServerConnected came.
  std::size_t Connects() const { return connects_; }
  std::size_t LinkLosses() const { return linkLosses_; }
  std::optional<Clock::time_point> LastConnectAt() const { return lastConnectAt_; }
  // The longest time from a lost link (OnServerDisconnected) to the next OnServerConnected.
  milliseconds LongestOutage() const { return longestOutage_; }
  // OnError codes seen, and the driver's refusal texts (code 100) by text.
  const std::map<std::int32_t, std::size_t>& Errors() const { return errors_; }
  const std::map<std::string, std::size_t>& Refusals() const { return refusals_; }
  // "connects 3, link losses 2, errors {101: 60, 202: 2}, refusals {queue full: 10}" for messages.
  std::string Describe() const;

 private:
  TTavroSMSServer component_;
  OutcomeLedger ledger_;
  std::size_t sequence_ = 0;
  std::size_t connects_ = 0;
  std::size_t linkLosses_ = 0;
  std::optional<Clock::time_point> lastConnectAt_;
  std::optional<Clock::time_point> lostAt_;
  milliseconds longestOutage_{0};
  std::map<std::int32_t, std::size_t> errors_;
  std::map<std::string, std::size_t> refusals_;
};

}  // namespace tavro::test
