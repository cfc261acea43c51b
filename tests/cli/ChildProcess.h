// Runs a program as a child process for the terminal client's tests: its standard input from a
// text, its output collected as it comes, signals on demand, and every wait bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavro::test {

class ChildProcess {
 public:
  // Starts argv[0] with the arguments; the text is its whole standard input. The child dies with
  // the test (PR_SET_PDEATHSIG): create it on the test's own thread.
  explicit ChildProcess(std::vector<std::string> argv, const std::string& input = "");
  // Kills the child if it still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  std::string Out() const;
  std::string Err() const;
  // True as soon as the standard output holds text.
  bool WaitForOut(const std::string& text, std::chrono::milliseconds timeout);
  void Signal(int signal) const;
  // The exit code once the child has exited by itself; nullopt after the timeout (the child
  // then still runs) or when a signal ended it.
  std::optional<int> Wait(std::chrono::milliseconds timeout);

 private:
  void Read(int outFd, int errFd);

  pid_t pid_ = -1;
  bool reaped_ = false;
  std::optional<int> exitCode_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_, err_;
  bool outputDone_ = false;
  std::thread reader_;
};

struct RunResult {
  std::optional<int> exitCode;  // nullopt: it did not end in time and was killed
  std::string out, err;
};

// Runs the program to its end, at most timeout.
RunResult RunProgram(std::vector<std::string> argv, const std::string& input = "",
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace tavro::test
