#include "ComponentRun.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "BenchMessages.h"
#include "component/TavroSMSServer.h"
#include "platform/AnsiCodePage.h"
#include "platform/Messages.h"

namespace tavro::bench {
namespace {

using Clock = std::chrono::steady_clock;

class Run {
 public:
  explicit Run(const ComponentRunOptions& options) : options_(options) {
    server_.ServerIP = "127.0.0.1";
    server_.ServerPort = options.port;
    server_.OnServerConnected = [this] { connected_ = true; };
    server_.OnServerCouldNotConnect = [this] { couldNotConnect_ = true; };
    server_.OnSMSAccepted = [this](AnsiString smsid) { Ended(smsid, true); };
    server_.OnSMSRejected = [this](AnsiString smsid) { Ended(smsid, false); };
    server_.OnSMSTransmitted = [this](AnsiString) { ++result_.reports; };
    server_.OnSMSDelivered = [this](AnsiString) { ++result_.reports; };
    server_.OnSMSUndeliverable = [this](AnsiString) { ++result_.reports; };
    server_.OnError = [this](std::int32_t code, AnsiString message) {
      // Equal code and text share one counter, and an error by itself does not end the run.
      ++result_.errors[std::to_string(code) + ": " + message];
    };
  }

  ~Run() {
    // The callbacks capture this, so going offline is pumped here, while the members they use
    // still exist.
    server_.SetActive(false);
    ProcessMessagesUntil([this] { return server_.ConnectionState() == "offline"; }, std::chrono::seconds(2));
  }

  ComponentRunResult Execute() {
    server_.SetActive(true);
    if (!ProcessMessagesUntil([this] { return connected_ || couldNotConnect_; }, std::chrono::seconds(10)) ||
        !connected_) {
      result_.error = "the component did not connect to the engine";
      return std::move(result_);
    }

    const WideString originator = AnsiToWide(kBenchOriginator);
    const WideString recipient = AnsiToWide(kBenchRecipient);
    // Texts are made one at a time, as a host would: a table of all of them would count
    // towards the peak RSS that is the component's.
    sentAt_.reserve(options_.inFlight);
    result_.latencyMicros.reserve(options_.count);

    const Clock::time_point start = Clock::now();
    const std::chrono::duration<double> period(options_.rate > 0 ? 1.0 / options_.rate : 0.0);
    Clock::duration inSend{};
    for (std::size_t i = 0; i < options_.count; ++i) {
      if (sent_ - ended_ >= options_.inFlight) {
        const std::size_t target = options_.inFlight - options_.inFlight / 4;
        if (!Pump([&] { return sent_ - ended_ <= target; })) return std::move(result_);
      }
      if (options_.rate > 0) {
        // Each message at its own time, handling what arrives meanwhile: an offered load, not a
        // saturating one.
        const auto due = start + std::chrono::duration_cast<Clock::duration>(period * static_cast<double>(i));
        while (Clock::now() < due) ProcessMessages();
        result_.maxLagMicros =
            std::max(result_.maxLagMicros, std::chrono::duration<double, std::micro>(Clock::now() - due).count());
      }
      const WideString text = BenchText(i);
      AnsiString smsid;
      const Clock::time_point before = Clock::now();
      server_.SendSMSEx(originator, recipient, u"SMS:TEXT", text, WideString(), smsid);
      const Clock::time_point after = Clock::now();
      inSend += after - before;
      sentAt_.emplace(std::move(smsid), before);
      ++sent_;
      // Take what has arrived now and then, so that notifications never pile up.
      if (i % 256 == 255) ProcessMessages();
    }
    result_.sendingSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!Pump([&] { return ended_ == sent_; })) return std::move(result_);
    result_.seconds = std::chrono::duration<double>(lastAccepted_ - start).count();
    result_.sendSeconds = std::chrono::duration<double>(inSend).count();
    return std::move(result_);
  }

 private:
  // Pumps until done; fails the run when nothing ends for the stall time.
  template <typename Done>
  bool Pump(Done done) {
    for (;;) {
      const std::size_t before = ended_;
      if (ProcessMessagesUntil(done, options_.stall)) return true;
      // Any outcome during the window earns another full one. With a 30 s stall time, an outcome
      // at second 1 followed by silence fails at second 60, not 31.
      if (ended_ == before) {
        result_.error = "no outcome for " + std::to_string(options_.stall.count()) + " ms: " + std::to_string(ended_) +
                        " of " + std::to_string(sent_) + " sends ended, state " + server_.ConnectionState();
        return false;
      }
    }
  }

  void Ended(const AnsiString& smsid, bool accepted) {
    const Clock::time_point now = Clock::now();
    ++ended_;
    ++(accepted ? result_.accepted : result_.rejected);
    const auto it = sentAt_.find(smsid);
    if (it != sentAt_.end()) {
      // A rejected send gives no latency sample, but its entry is still erased.
      if (accepted)
        result_.latencyMicros.push_back(std::chrono::duration<double, std::micro>(now - it->second).count());
      sentAt_.erase(it);
    }
    if (accepted) lastAccepted_ = now;
  }

  ComponentRunOptions options_;
  TTavroSMSServer server_;
  bool connected_ = false;
  bool couldNotConnect_ = false;
  std::size_t sent_ = 0;
  std::size_t ended_ = 0;
  std::unordered_map<AnsiString, Clock::time_point> sentAt_;  // SMS IDs do not repeat within a process
  Clock::time_point lastAccepted_{};
  ComponentRunResult result_;
};

}  // namespace

// The result is copied out before the temporary Run is destroyed, so notifications pumped during
// shutdown do not alter it.
ComponentRunResult RunComponent(const ComponentRunOptions& options) { return Run(options).Execute(); }

}  // namespace tavro::bench
