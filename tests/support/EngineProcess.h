// Runs tavro-engine as a child process for tests.
//
//   tavro::test::EngineProcess engine({"--unreachable", "+1555"});
//   connect to 127.0.0.1:engine.Port() ...
//   engine.Kill(); engine.Start();   // same port, same arguments
//
// The engine listens on 127.0.0.1 with a port it picks itself (--listen 127.0.0.1:0) unless the
// arguments hold a --listen of their own; the port read from its "listening on" line is kept for
// every later Start(). The child's stdout is collected line by line by a reader thread; its stderr
// goes to the test's stderr. The child dies with the test process (PR_SET_PDEATHSIG), even when a
// test aborts: create the object on the thread that outlives it (the test's own thread), because
// Linux delivers that signal when the creating thread ends.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavro::test {

class EngineProcess {
 public:
  // Starts the engine and waits (at most 10 s) for its "listening on" line. Throws
  // std::runtime_error, with the engine's output, when it cannot start or exits first.
  explicit EngineProcess(std::vector<std::string> extraArgs = {});
  // Stop(): SIGTERM, then SIGKILL if it has not exited after 5 s.
  ~EngineProcess();
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  std::uint16_t Port() const;
  // The running child's process id (for /proc and prlimit), -1 when none runs.
  pid_t Pid() const;

  // SIGKILL, and reaps the child. Does nothing when it is not running.
  void Kill();
  // SIGTERM, waits up to 5 s for a clean exit, then SIGKILL; reaps the child.
  void Stop();
  // (Re)starts on the same port with the same arguments; stops a running child first.
  // Throws like the constructor. Clears Lines().
  void Start();
  bool Running() const;
  // Exit code of the last run after it ended by itself or after Stop(); nullopt while it runs,
  // before it ever ran, or when a signal ended it (Kill()).
  std::optional<int> ExitCode() const;

  // The stdout lines of the current run so far (kept after the child exits).
  std::vector<std::string> Lines() const;
  // True as soon as a line of the current run contains substring; false after timeout.
  bool WaitForLine(const std::string& substring, std::chrono::milliseconds timeout);
  // True as soon as at least count lines of the current run contain substring.
  bool WaitForLines(const std::string& substring, std::size_t count, std::chrono::milliseconds timeout);

 private:
  void Spawn();
  void Reap(bool block) const;
  void JoinReader();
  void ReadLoop(int fd);
  std::size_t CountLocked(const std::string& substring) const;

  std::vector<std::string> args_;
  bool ownListen_ = true;  // we choose --listen (and so the port)
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool eof_ = false;
  mutable pid_t pid_ = -1;  // -1 when no child is running (reaped)
  mutable std::optional<int> exitCode_;
  std::thread reader_;
};

// Result of running the engine to its end (for argument and accounts-file errors, --help).
struct EngineRun {
  std::optional<int> exitCode;  // nullopt when it did not exit by itself in time (then killed)
  std::string out;              // stdout
  std::string err;              // stderr
};
// Runs tavro-engine with exactly these arguments and waits at most timeout for it to exit.
EngineRun RunEngine(const std::vector<std::string>& args, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The tavro-engine executable of this build.
std::string EnginePath();

// A port on 127.0.0.1 that was free a moment ago. Another process may take it before you bind:
// prefer letting the server pick its own port (--listen 127.0.0.1:0) where you can.
std::uint16_t FreeLoopbackPort();

}  // namespace tavro::test
