// A driver instance against a scripted SMSC, with the settings a links file would give each
// "connect": the fixture of the tests of a link's settings.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "EnvelopeText.h"
#include "Recorder.h"
#include "ScriptedPeer.h"
#include "driver/DriverInstance.h"
#include "driver/IoThread.h"

namespace tavro::driver {

// Short timers, so that a test waits little for what it provokes.
inline Config FastConfig() {
  using namespace std::chrono_literals;
  Config c;
  c.response_timeout = 3000ms;
  c.connect_timeout = 2000ms;
  c.enquire_link_idle = 60s;
  c.unbind_timeout = 300ms;
  c.backoff_initial = 20ms;
  c.backoff_max = 100ms;
  return c;
}

class ScriptedLinkTest : public ::testing::Test {
 protected:
  ScriptedLinkTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "link-settings-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  ~ScriptedLinkTest() override {
    driver_.reset();
    if (io_) io_->Stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Each "connect" gets these settings, as the links file would give them.
  void Start(Config config, std::string error = {}) {
    io_ = std::make_unique<IoThread>();
    auto settings = [config, error](const Login&) {
      LinksFileResult r;
      if (error.empty()) r.settings = LinkSettings{config, "links.toml, line 1"};
      r.error = error;
      return r;
    };
    driver_ = std::make_unique<DriverInstance>(io_->Context(), FastConfig(), recorder_.Function(), settings);
    io_->Start();
    driver_->SetLogin(Login{"127.0.0.1", peer_.Port(), "user", "pw"});
  }

  void Online(Config config) {
    Start(config);
    driver_->Connect();
    ASSERT_TRUE(peer_.AcceptAndBind());
    ASSERT_TRUE(recorder_.WaitFor("connectionState", "online"));
  }

  // The text is the envelope's, in the ANSI code page (Windows-1252).
  void Send(const std::string& id, const std::string& text = "Hello") {
    EXPECT_EQ(driver_->Envelope(test::EnvelopeText(test::EnvelopeFields().Text(text).Id(id)).c_str()), std::nullopt)
        << id;
  }

  // Ends the instance and its I/O thread, for a test that runs it again with other settings.
  void Stop() {
    driver_.reset();
    io_->Stop();
    recorder_.Clear();
  }

  std::filesystem::path dir_;
  test::ScriptedPeer peer_;
  test::Recorder recorder_;
  std::unique_ptr<IoThread> io_;
  std::unique_ptr<DriverInstance> driver_;
};

}  // namespace tavro::driver
