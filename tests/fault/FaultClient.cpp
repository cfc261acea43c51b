#include "FaultClient.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/AnsiCodePage.h"
#include "platform/Messages.h"
#include "tests/support/EngineProcess.h"

namespace tavro::test {

bool SanitizedBuild() {
#ifdef TAVRO_FAULT_SANITIZED
  return true;
#else
  return false;
#endif
}

std::size_t Scaled(std::size_t plain, std::size_t sanitized) { return SanitizedBuild() ? sanitized : plain; }

milliseconds ScaledTime(milliseconds plain, milliseconds sanitized) { return SanitizedBuild() ? sanitized : plain; }

void SetDriverConfig(const std::string& overrides) { ::setenv("TAVROCLIENT_SETTINGS", overrides.c_str(), 1); }

std::size_t CurrentRssBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Dropping the six characters of "VmRSS:" leaves "   1234 kB"; stoull skips the blanks, stops
    // at the unit and gives 1234, which makes 1,263,616 bytes.
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;  // "VmRSS:   1234 kB"
  }
  return 0;
}

std::optional<std::size_t> EngineSummaryCount(const EngineProcess& engine, const std::string& name) {
  for (const std::string& line : engine.Lines()) {
    const std::size_t summary = line.find("summary: ");
    if (summary == std::string::npos) continue;
    // The blanks on both sides make the name match as a whole word. The one after "summary:"
    // serves the first count, so "sessions" is found as well.
    const std::string key = " " + name + " ";
    const std::size_t at = line.find(key, summary);
    if (at == std::string::npos) continue;
    std::size_t value = 0;
    const char* first = line.data() + at + key.size();
    const auto [end, ec] = std::from_chars(first, line.data() + line.size(), value);
    // A name with no number behind it does not end the search; later lines are still tried.
    if (ec == std::errc() && end != first) return value;
  }
  return std::nullopt;
}

FaultClient::FaultClient(std::uint16_t port) {
  component_.ServerIP = "127.0.0.1";
  component_.ServerPort = port;
  component_.AutoReconnectIfLinkDown = true;

  component_.OnSMSAccepted = [this](AnsiString smsid) { ledger_.Accepted(smsid); };
  component_.OnSMSRejected = [this](AnsiString smsid) { ledger_.Rejected(smsid); };
  component_.OnServerConnected = [this] {
    ++connects_;
    lastConnectAt_ = Clock::now();
    // The first connect has no loss before it and so adds no outage.
    if (lostAt_) {
      longestOutage_ = std::max(longestOutage_, std::chrono::duration_cast<milliseconds>(*lastConnectAt_ - *lostAt_));
      lostAt_.reset();
    }
  };
  const auto lost = [this] {
    ++linkLosses_;
    // Further losses before a reconnection keep the first time: with losses at 0 and 300 ms and a
    // connect at 500 ms, the outage is 500 ms.
    if (!lostAt_) lostAt_ = Clock::now();
  };
  component_.OnServerDisconnected = lost;
  component_.OnError = [this](std::int32_t code, AnsiString message) {
    ++errors_[code];
    // A refusal is counted twice on purpose of lookup, under its code in errors_ and under its
    // text here, so the two maps must not be added up.
    if (code == kErrorSubmissionRefused) ++refusals_[message];
  };
}

FaultClient::~FaultClient() {
  // Leave nothing of this component's on the driver's thread: switch off and let the last
  // notifications arrive before the window goes.
  component_.SetActive(false);
  PumpUntil([this] { return component_.ConnectionState() == "offline"; }, milliseconds(2000));
}

bool FaultClient::Connect(milliseconds timeout) {
  // Taken before activation, so that only a new connect ends the wait and not one from an earlier
  // session.
  const std::size_t before = connects_;
  component_.SetActive(true);
  return PumpUntil([&] { return connects_ > before; }, timeout);
}

bool FaultClient::PumpUntil(const std::function<bool()>& done, milliseconds timeout) {
  return ProcessMessagesUntil(done, timeout);
}

void FaultClient::PumpFor(milliseconds time) {
  ProcessMessagesUntil([] { return false; }, time);
}

std::string FaultClient::Send() {
  const std::string text = "Fault test message " + std::to_string(++sequence_) + ": please ignore.";
  AnsiString smsid;
  component_.SendSMSEx(u"+19995550103", u"+15550100001", u"SMS:TEXT", AnsiToWide(text), u"", smsid);
  // The ID is known only once SendSMSEx has returned. No pumping may come between the two calls:
  // an outcome entered before its send would count as unmatched.
  ledger_.Sent(smsid);
  return smsid;
}

// The stall limit applies to each wait for the window, not to the whole run. On failure the
// remaining messages are not sent, and ids holds those that were. Success does not mean that the
// last messages have ended; WaitSettled is for that.
bool FaultClient::SendAll(std::size_t count, std::size_t window, milliseconds stall, std::vector<std::string>* ids) {
  for (std::size_t i = 0; i < count; ++i) {
    if (ledger_.Pending() >= window) {
      // Wait for half the window to drain, so that sending and pumping alternate in batches.
      if (!PumpUntil([&] { return ledger_.Pending() <= window / 2; }, stall)) return false;
    }
    const std::string id = Send();
    if (ids) ids->push_back(id);
    // Take what has arrived now and then, so the window's queue never holds a backlog.
    if (i % 256 == 255) ProcessMessages();
  }
  return true;
}

bool FaultClient::WaitSettled(milliseconds timeout) {
  return PumpUntil([this] { return ledger_.Pending() == 0; }, timeout);
}

std::string FaultClient::Describe() const {
  std::ostringstream out;
  out << "state " << component_.ConnectionState() << ", connects " << connects_ << ", link losses " << linkLosses_
      << ", longest outage " << longestOutage_.count() << " ms, errors {";
  const char* sep = "";
  for (const auto& [code, n] : errors_) {
    out << sep << code << ": " << n;
    sep = ", ";
  }
  out << "}, refusals {";
  sep = "";
  for (const auto& [text, n] : refusals_) {
    out << sep << text << ": " << n;
    sep = ", ";
  }
  out << "}";
  return out.str();
}

}  // namespace tavro::test
