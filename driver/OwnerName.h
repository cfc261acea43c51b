// The stable names that own the entries of the receipt store. An owner is a name, not a
// process: a restarted program gets its pending reports back under the same name. By default
// it is the host, the user, the program's name and the component's instance number (a program
// that creates its components in the same order gets the same names back), or the links
// file's `owner`.
//
// One process at a time may hold a name on a host: an exclusive lock on a file of the name
// under the user's state folder, which the kernel lets go when the process ends, however it
// ends. A second copy of a program that would take the same default name finds it held, and is
// told to give each copy a name of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tavro::driver {

// "<host>/<user>/<program>/<instance>".
std::string DefaultOwnerName(std::int32_t instance);

class OwnerLock {
 public:
  enum class Outcome {
    Taken,       // this process holds the name on this host
    Held,        // another process does: detail is its process id, as it wrote it
    Unavailable  // the lock file cannot be used (detail says why): the name is used unchecked
  };
  // lock is set when Taken.
  static Outcome Take(const std::string& name, std::unique_ptr<OwnerLock>& lock, std::string& detail);
  ~OwnerLock();  // lets go of the name
  OwnerLock(const OwnerLock&) = delete;
  OwnerLock& operator=(const OwnerLock&) = delete;

  // The file whose lock holds the name: $XDG_STATE_HOME/tavroclient/owners/<digest>.lock, or
  // under ~/.local/state; empty when neither is known.
  static std::string FileOf(const std::string& name);

 private:
  explicit OwnerLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace tavro::driver
