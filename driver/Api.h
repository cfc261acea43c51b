// The four exports' work, apart from the exports themselves so tests can call it directly.
// One process-wide table of instances and one I/O thread for all of them.
#pragma once

#include <cstdint>
#include <string>

#include "driver/Config.h"
#include "tavroclient.h"

namespace tavro::driver::api {

// Handles are small, non-zero, and never reused; 0 when none can be made.
TDriverHandle Create(std::int32_t instance, TDriverNotify notify);
// 0, or -1 for an unknown handle.
std::int32_t SetLogin(TDriverHandle driver, const char* server, std::int32_t port, const char* user,
                      const char* password);
// "connect", "disconnect", "envelope"; the reply is static except for some refusals, which
// Release frees.
const char* Command(TDriverHandle driver, const char* command, const char* payload);
void Release(const char* reply);

// The configuration new instances get: the defaults with the TAVROCLIENT_SETTINGS overrides,
// read once (bad entries are reported on stderr and skipped). Each "connect" then takes its
// link's settings from the links file, with the same overrides on top.
const Config& ProcessConfig();
const std::string& ProcessOverrides();

}  // namespace tavro::driver::api
