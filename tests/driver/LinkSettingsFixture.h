// A driver instance against a scripted SMSC whose every "connect" takes the settings a links file
// would give: the fixture of the tests of a link's settings.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "tests/driver/SessionFixture.h"

namespace tavro::driver {

class LinkSettingsFixture : public test::SessionFixture {
 protected:
  LinkSettingsFixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "link-settings-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  ~LinkSettingsFixture() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Each "connect" gets these settings, as the links file would give them, or that error.
  void Start(Config config, std::string error = {}) {
    SessionFixture::Start(test::FastConfig(), [config, error](const Login&) {
      LinksFileResult r;
      if (error.empty()) r.settings = LinkSettings{config, "links.toml, line 1"};
      r.error = error;
      return r;
    });
  }

  void Online(Config config) {
    Start(config);
    GoOnline();
  }

  // Ends the instance and its I/O thread, for a test that runs it again with other settings.
  void Stop() {
    driver_.reset();
    io_->Stop();
    recorder_.Clear();
  }

  std::filesystem::path dir_;
};

}  // namespace tavro::driver
