// The fixture of the end-to-end tests: the component on the real driver library against
// tavro-engine on the loopback, every event noted as one line on the component's thread.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "component/TavroSMSServer.h"
#include "platform/Messages.h"
#include "tavro/DefaultPassword.h"
#include "tests/support/EngineProcess.h"

namespace tavro {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Short driver timers, set before the first driver instance reads them.
inline const bool kFastDriver = [] {
  ::setenv("TAVROCLIENT_SETTINGS",
           "response_timeout_ms=1500,enquire_link_idle_ms=1000,backoff_initial_ms=100,backoff_max_ms=400,"
           "unbind_timeout_ms=500",
           1);
  // The value exists to be read: ASSERT_TRUE(kFastDriver) before a component is made ensures that
  // this initialiser, and so the setenv, has run.
  return true;
}();

inline constexpr const char16_t* kEcho = u"+19995550101";  // the engine sends it back

// Filled by position from the arguments of OnSMSReceived, so the fields must keep that order.
struct Received {
  WideString originator, recipient, text, type, operator_;
};

// A test calls Engine first, then Component with the engine's port, then Connect and Send. Events
// reach the log while messages are being processed, so a test waits through Pump or PumpFor; a
// plain sleep would show it nothing new.
class EndToEnd : public ::testing::Test {
 protected:
  // A second call constructs the new engine before the old one is destroyed, so the two overlap
  // briefly.
  void Engine(std::vector<std::string> args = {}) { engine_ = std::make_unique<test::EngineProcess>(std::move(args)); }

  void Component(std::uint16_t port) {
    ASSERT_TRUE(kFastDriver);
    sms_ = std::make_unique<TTavroSMSServer>();
    sms_->ServerIP = "127.0.0.1";
    sms_->ServerPort = port;
    sms_->UserName = "admin";
    sms_->UserPassword = kDefaultPassword;
    sms_->OnServerConnecting = [this] { Note("connecting"); };
    sms_->OnServerConnected = [this] { Note("connected"); };
    sms_->OnServerCouldNotConnect = [this] { Note("could not connect"); };
    sms_->OnServerDisconnected = [this] { Note("disconnected"); };
    sms_->OnError = [this](std::int32_t code, AnsiString message) {
      Note("error " + std::to_string(code) + " " + message);
    };
    sms_->OnSMSAccepted = [this](AnsiString id) { Note("accepted " + id); };
    sms_->OnSMSRejected = [this](AnsiString id) { Note("rejected " + id); };
    sms_->OnSMSTransmitted = [this](AnsiString id) { Note("transmitted " + id); };
    sms_->OnSMSDelivered = [this](AnsiString id) { Note("delivered " + id); };
    sms_->OnSMSUndeliverable = [this](AnsiString id) { Note("undeliverable " + id); };
    sms_->OnSMSReceived = [this](WideString o, WideString r, WideString text, WideString type, WideString op) {
      // Kept beside the log line: the n-th "received" in the log belongs to received_[n - 1].
      received_.push_back({o, r, text, type, op});
      Note("received");
    };
  }

  // A links file for the component's next "connect" (through TAVROCLIENT_LINKS_FILE); it goes with
  // the test.
  std::string LinksFile(const std::string& text) {
    // One folder for each test, made on first use; a later call rewrites links.toml in it. mkdtemp
    // fills in the X's in place, hence the writable string.
    if (linksDir_.empty()) {
      std::string pattern = (std::filesystem::temp_directory_path() / "links-e2e-XXXXXX").string();
      linksDir_ = ::mkdtemp(pattern.data());
    }
    const std::string path = linksDir_ + "/links.toml";
    // The temporary stream is closed at the end of this statement, so the text is written out
    // before a connect can read the file.
    std::ofstream(path) << text;
    ::setenv("TAVROCLIENT_LINKS_FILE", path.c_str(), 1);
    return path;
  }

  void TearDown() override {
    if (!linksDir_.empty()) {
      ::unsetenv("TAVROCLIENT_LINKS_FILE");
      // With an error code remove_all reports a failure there instead of throwing out of TearDown.
      std::error_code ignored;
      std::filesystem::remove_all(linksDir_, ignored);
    }
    if (sms_) {
      sms_->SetActive(false);  // so the driver's session does not outlive the test online
      // Going offline needs messages processed. The result is ignored: a slow unbind does not fail
      // the test.
      Pump([&] { return sms_->ConnectionState() == "offline"; }, 3s);
    }
    // Checked after the last pump, so events raised during the disconnect count too.
    EXPECT_EQ(offThread_, 0u) << "events raised off the component's thread";
    sms_.reset();
    engine_.reset();
  }

  // A wrong thread is counted here and reported once, by TearDown.
  void Note(std::string line) {
    if (std::this_thread::get_id() != owner_) ++offThread_;
    log_.push_back(std::move(line));
  }

  bool Pump(const std::function<bool()>& done, milliseconds timeout = 10s) {
    return ProcessMessagesUntil(done, timeout);
  }
  // Counts from the start of the test, so a line already logged satisfies it at once: to wait for
  // a second "connected", pass a count of 2.
  bool PumpFor(const std::string& line, std::size_t count = 1, milliseconds timeout = 10s) {
    return Pump([&] { return Count(line) >= count; }, timeout);
  }
  std::size_t Count(const std::string& line) const { return std::count(log_.begin(), log_.end(), line); }
  std::size_t CountPrefix(const std::string& prefix) const {
    return std::count_if(log_.begin(), log_.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  // The first occurrence, or -1 when there is none. As -1 sorts before every real index, a test of
  // order should also check that the line came.
  std::ptrdiff_t IndexOf(const std::string& line) const {
    auto it = std::find(log_.begin(), log_.end(), line);
    return it == log_.end() ? -1 : it - log_.begin();
  }

  void Connect() {
    sms_->SetActive(true);
    ASSERT_TRUE(PumpFor("connected")) << Log();
  }

  // The returned id is the one the events carry, so a test waits for "accepted " + id.
  std::string Send(const WideString& to, const WideString& text) {
    AnsiString id;
    sms_->SendSMS(to, text, id);
    return id;
  }

  std::string Log() const {
    std::string all;
    for (const std::string& l : log_) all += l + "\n";
    return all;
  }

  std::string linksDir_;
  std::thread::id owner_ = std::this_thread::get_id();
  std::size_t offThread_ = 0;
  std::vector<std::string> log_;
  std::vector<Received> received_;
  std::unique_ptr<test::EngineProcess> engine_;
  // Its handlers capture the fixture and write to the members above; declared last, it is
  // destroyed before them even if TearDown did not reset it.
  std::unique_ptr<TTavroSMSServer> sms_;
};

}  // namespace tavro
