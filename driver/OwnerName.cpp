#include "driver/OwnerName.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "driver/store/RecipientDigest.h"

namespace tavro::driver {
namespace {

std::string HostName() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "localhost";
  return host;
}

std::string UserName() {
  // The name, not the environment's word for it: a program run by cron or sudo is the same user.
  const uid_t uid = geteuid();
  std::string buffer(4096, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && found->pw_name[0] != '\0') {
    return found->pw_name;
  }
  return std::to_string(uid);
}

std::string ProgramName() {
  const char* name = program_invocation_short_name;
  return name != nullptr && name[0] != '\0' ? std::string(name) : std::string("program");
}

bool MakeFolders(const std::string& file, std::string& why) {
  for (std::size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1)) {
    const std::string dir = file.substr(0, slash);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      why = "cannot make the folder " + dir + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace

std::string DefaultOwnerName(std::int32_t instance) {
  return HostName() + "/" + UserName() + "/" + ProgramName() + "/" + std::to_string(instance);
}

std::string OwnerLock::FileOf(const std::string& name) {
  const std::string file = "tavroclient/owners/" + store::StableDigest(name) + ".lock";
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/" + file;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/" + file;
  return {};
}

OwnerLock::Outcome OwnerLock::Take(const std::string& name, std::unique_ptr<OwnerLock>& lock, std::string& detail) {
  lock.reset();
  detail.clear();
  const std::string file = FileOf(name);
  if (file.empty()) {
    detail = "no folder for it is known (neither XDG_STATE_HOME nor HOME is set)";
    return Outcome::Unavailable;
  }
  if (!MakeFolders(file, detail)) return Outcome::Unavailable;
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    detail = "cannot open " + file + ": " + std::strerror(errno);
    return Outcome::Unavailable;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) {
      char text[32] = {};
      const ssize_t n = pread(fd, text, sizeof text - 1, 0);
      detail = n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
      while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
      ::close(fd);
      return Outcome::Held;
    }
    detail = "cannot lock " + file + ": " + std::strerror(error);
    ::close(fd);
    return Outcome::Unavailable;
  }
  // Who holds it, for the words of the one that finds it held.
  const std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) < 0) {
    // The lock holds all the same; only the other process's words lack the number.
  }
  lock.reset(new OwnerLock(fd));
  return Outcome::Taken;
}

OwnerLock::~OwnerLock() { ::close(fd_); }

}  // namespace tavro::driver
