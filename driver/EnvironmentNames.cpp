/*
 * Looks a setting up under two environment names and returns the value with the name that supplied
 * it, warning on stderr when the old name is set.
 */
#include "driver/EnvironmentNames.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

namespace tavro::driver {
namespace {

// Once per process and old name: the links file is looked for on every "connect".
void WarnOnce(const RenamedVariable& variable, bool ignored) {
  static std::mutex mutex;
  static std::set<std::string> warned;
  {
    std::lock_guard lock(mutex);
    // Both warnings share the old name as their key, so whichever comes first silences the other
    // for good.
    if (!warned.insert(variable.oldName).second) return;
  }
  if (ignored) {
    std::fprintf(stderr, "tavroclient: %s is ignored, since %s is set (%s)\n", variable.oldName, variable.name,
                 variable.holds);
  } else {
    std::fprintf(stderr, "tavroclient: %s is an old name that will go away; set %s instead (%s)\n", variable.oldName,
                 variable.name, variable.holds);
  }
}

}  // namespace

EnvironmentValue ReadEnvironment(const RenamedVariable& variable) {
  const char* value = std::getenv(variable.name);
  const char* old = std::getenv(variable.oldName);
  // A new name set to an empty text still wins, since getenv returns null just for an unset name.
  if (value != nullptr) {
    if (old != nullptr) WarnOnce(variable, true);
    return {value, variable.name};
  }
  if (old != nullptr) {
    WarnOnce(variable, false);
    return {old, variable.oldName};
  }
  return {std::string(), variable.name};
}

}  // namespace tavro::driver
