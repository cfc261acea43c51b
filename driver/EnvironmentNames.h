// The driver's environment variables, and the old names they had. A variable's new name wins;
// its old name still works for now, with a warning on stderr, once per process, that names the
// new one.
//
//   TAVROCLIENT_LINKS_FILE  the links file to read (was TAVROCLIENT_CONF)
//   TAVROCLIENT_SETTINGS    "key=value,..." on top of every link's settings (was TAVROCLIENT_CONFIG)
#pragma once

#include <string>

namespace tavro::driver {

struct RenamedVariable {
  const char* name;
  const char* oldName;
  const char* holds;  // for the warning: "the links file", ...
};

inline constexpr RenamedVariable kLinksFileVariable{"TAVROCLIENT_LINKS_FILE", "TAVROCLIENT_CONF", "the links file"};
inline constexpr RenamedVariable kSettingsVariable{"TAVROCLIENT_SETTINGS", "TAVROCLIENT_CONFIG",
                                                   "settings over the links file"};

struct EnvironmentValue {
  std::string value;  // empty when neither name is set
  const char* from;   // the name it was read from, for messages about it
};

// The variable's value under its new name, else under its old name (warned about once).
// An old name set beside the new one is ignored, and that is said once too.
EnvironmentValue ReadEnvironment(const RenamedVariable& variable);

}  // namespace tavro::driver
