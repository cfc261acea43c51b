// A store_peer child process with its standard output, for the tests that run several senders
// on one receipt store: start it with store_peer's arguments, read what it heard, kill it.
//
//   test::PeerProcess one(TAVRO_STORE_PEER, {port, "redis://...", "one", "60"});
//   bool done = false;
//   auto reports = one.Reports(done);   // SMS ID -> report codes in order
#pragma once

#include <sys/types.h>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace tavro::test {

// An owner name of the running test alone ("Suite.Test/name"): a name is held by one process of
// the host at a time, and the tests of one build share their state folder and may run at once.
std::string OwnerName(const std::string& name);

class PeerProcess {
 public:
  PeerProcess(const std::string& program, const std::vector<std::string>& args);
  ~PeerProcess();  // kills it if it still runs
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // The next line, or "" at the end.
  std::string Line();
  // Every report line up to the end; done says whether it saw "done". The error lines go to
  // errors and the notices of expired reports to expired, when given.
  std::map<std::string, std::string> Reports(bool& done, std::vector<std::string>* errors = nullptr,
                                             std::vector<std::string>* expired = nullptr);
  pid_t Pid() const { return pid_; }
  void Kill();  // SIGKILL, and waits for it

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

}  // namespace tavro::test
