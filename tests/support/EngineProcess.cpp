/*
 * Runs the engine executable as a child process, either kept running (EngineProcess) or run to its
 * end with its output collected (RunEngine). Start() spawns the child and waits for the line that
 * names its port, while a reader thread gathers stdout into lines_. That thread and the callers
 * share lines_, eof_, pid_ and exitCode_ under mutex_, and changed_ wakes those who wait for
 * output. Stop() and Kill() first end and reap the child, then join the reader, which finishes
 * when the pipe closes.
 */
#include "tests/support/EngineProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#ifndef TAVRO_ENGINE_PATH
#error "TAVRO_ENGINE_PATH must name the tavro-engine executable"
#endif

namespace tavro::test {
namespace {

using Clock = std::chrono::steady_clock;
// The messages in Start() and Stop() spell these limits out as 10 s and 5 s, so change them
// together.
constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kStopTimeout = std::chrono::seconds(5);
constexpr const char* kListeningPrefix = "listening on ";

// Call this before anything else that may set errno, close() included.
std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// fork + exec with stdout (and optionally stderr) on the given descriptors. Between fork and exec
// the child only makes async-signal-safe calls: the test process may have other threads.
pid_t SpawnChild(const std::vector<std::string>& args, int outFd, int errFd) {
  // Built before the fork because allocating memory is not async-signal-safe. The pointers borrow
  // the strings in args, which outlive the call to execv.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(ErrnoText("fork"));
  if (pid == 0) {
    // Never outlive the test process, even when it is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come; a changed parent
    // PID reveals that. The kernel ties the signal to the thread that forked, so that thread must
    // outlive the child.
    if (getppid() != parent) _exit(127);
    // These copies must come before close_range below, which closes the original descriptors too.
    // A negative errFd leaves stderr shared with the test process.
    if (dup2(outFd, STDOUT_FILENO) < 0) _exit(127);
    if (errFd >= 0 && dup2(errFd, STDERR_FILENO) < 0) _exit(127);
    // Whatever the test process has open (sockets, pipes of other children) stays with it.
    syscall(SYS_close_range, 3U, ~0U, 0U);
    // A blocked or ignored signal would survive exec and stop SIGTERM from reaching the engine.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGTERM, SIGINT, SIGPIPE, SIGHUP}) signal(sig, SIG_DFL);
    execv(argv[0], argv.data());
    // Reached only when exec failed. _exit skips the exit handlers and stdio buffers copied from
    // the test process.
    _exit(127);
  }
  return pid;
}

// A child ended by a signal has no exit code and gives nullopt, as does the -1 that WaitUntil
// sets.
std::optional<int> CodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

// Waits for pid until the deadline; true when it was reaped (status filled).
bool WaitUntil(pid_t pid, Clock::time_point deadline, int& status) {
  // waitpid has no timeout, hence the polling every 5 ms. The child is checked before the clock,
  // so one that has already exited is reaped even when the deadline is past.
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) {
      status = -1;  // not our child any more (reaped elsewhere): no exit code to report
      return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::uint16_t PortOfListeningLine(const std::string& line) {
  const auto colon = line.rfind(':');
  if (colon == std::string::npos) return 0;
  unsigned long value = 0;
  try {
    value = std::stoul(line.substr(colon + 1));
  } catch (const std::exception&) {
    return 0;
  }
  return value > 0 && value <= 65535 ? static_cast<std::uint16_t>(value) : 0;
}

bool HasOwnListen(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--listen" || a.rfind("--listen=", 0) == 0) return true;
  return false;
}

}  // namespace

std::string EnginePath() { return TAVRO_ENGINE_PATH; }

std::uint16_t FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(ErrnoText("socket"));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back. The socket is
  // closed before returning, so the port is not reserved for the caller.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const std::string error = ErrnoText("bind 127.0.0.1:0");
    close(fd);
    throw std::runtime_error(error);
  }
  close(fd);
  return ntohs(addr.sin_port);
}

// ownListen_ is true when the caller gave no --listen and Spawn() has to add one.
EngineProcess::EngineProcess(std::vector<std::string> extraArgs)
    : args_(std::move(extraArgs)), ownListen_(!HasOwnListen(args_)) {
  Start();
}

EngineProcess::~EngineProcess() {
  try {
    Stop();
  } catch (...) {
    // A destructor must not throw; the child has been killed by then at the latest.
  }
}

std::uint16_t EngineProcess::Port() const { return port_; }

pid_t EngineProcess::Pid() const {
  std::lock_guard lock(mutex_);
  return pid_;
}

void EngineProcess::Spawn() {
  std::vector<std::string> argv{EnginePath()};
  argv.insert(argv.end(), args_.begin(), args_.end());
  if (ownListen_) {
    argv.push_back("--listen");
    // After a successful start port_ holds the reported port, so a restart asks for the same one
    // again.
    argv.push_back("127.0.0.1:" + std::to_string(port_));
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(ErrnoText("pipe2"));
  pid_t pid = -1;
  try {
    pid = SpawnChild(argv, fds[1], -1);
  } catch (...) {
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  // While the parent held this write end, the reader would never see the end of the output and
  // joining it would hang.
  close(fds[1]);
  {
    // Cleared before the new reader starts, so that lines of an earlier run cannot satisfy a wait
    // for this one.
    std::lock_guard lock(mutex_);
    pid_ = pid;
    exitCode_.reset();
    lines_.clear();
    eof_ = false;
  }
  reader_ = std::thread([this, fd = fds[0]] { ReadLoop(fd); });
}

void EngineProcess::ReadLoop(int fd) {
  std::string partial;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    partial.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    std::vector<std::string> complete;
    // Only whole lines are passed on: after reading "abc\nde", "abc" is published and "de" waits
    // in partial for the rest.
    for (std::size_t nl; (nl = partial.find('\n', start)) != std::string::npos; start = nl + 1)
      complete.push_back(partial.substr(start, nl - start));
    partial.erase(0, start);
    if (!complete.empty()) {
      std::lock_guard lock(mutex_);
      for (auto& line : complete) lines_.push_back(std::move(line));
      changed_.notify_all();
    }
  }
  close(fd);
  std::lock_guard lock(mutex_);
  if (!partial.empty()) lines_.push_back(std::move(partial));
  eof_ = true;
  changed_.notify_all();
}

void EngineProcess::JoinReader() {
  if (reader_.joinable()) reader_.join();
}

void EngineProcess::Reap(bool block) const {
  std::lock_guard lock(mutex_);
  // pid_ is -1 once the child is reaped, because the system may reuse its number and a later
  // signal would hit a stranger.
  if (pid_ < 0) return;
  int status = 0;
  pid_t r;
  do {
    // A blocking wait holds mutex_ and so stalls the reader; both callers that ask for it have
    // sent SIGKILL first.
    r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_ || r < 0) {
    exitCode_ = r == pid_ ? CodeOf(status) : std::nullopt;
    pid_ = -1;
  }
}

void EngineProcess::Start() {
  Stop();
  Spawn();
  std::string listening;
  {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kStartTimeout, [&] {
      for (const auto& line : lines_)
        if (line.rfind(kListeningPrefix, 0) == 0) {
          listening = line;
          return true;
        }
      return eof_;
    });
  }
  if (!listening.empty()) {
    if (const auto port = PortOfListeningLine(listening)) {
      port_ = port;
      return;
    }
  }
  // Not listening: collect what it said, make sure it is gone, and explain.
  const bool exited = [&] {
    // Must be read before Kill(), which ends the output and so makes eof_ true in either case.
    std::lock_guard lock(mutex_);
    return eof_;
  }();
  Kill();
  std::string what =
      exited ? "tavro-engine exited before listening" : "tavro-engine did not report listening within 10 s";
  if (exitCode_) what += " (exit code " + std::to_string(*exitCode_) + ")";
  what += "; command: " + EnginePath();
  for (const auto& a : args_) what += " " + a;
  // Kill() has joined the reader, so these are all the lines the engine wrote.
  for (const auto& line : Lines()) what += "\n  " + line;
  throw std::runtime_error(what);
}

void EngineProcess::Kill() {
  pid_t pid;
  {
    std::lock_guard lock(mutex_);
    pid = pid_;
  }
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    Reap(true);
  }
  // Joined without holding mutex_, which the reader needs to store its last lines and set eof_.
  JoinReader();
}

void EngineProcess::Stop() {
  pid_t pid;
  {
    std::lock_guard lock(mutex_);
    pid = pid_;
  }
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    int status = 0;
    // Waits without mutex_, so the reader keeps emptying the pipe and an engine that prints while
    // shutting down does not block on a full one.
    if (WaitUntil(pid, Clock::now() + kStopTimeout, status)) {
      std::lock_guard lock(mutex_);
      exitCode_ = CodeOf(status);
      pid_ = -1;
    } else {
      std::fprintf(stderr, "EngineProcess: tavro-engine did not exit within 5 s of SIGTERM; killing it\n");
      ::kill(pid, SIGKILL);
      Reap(true);
    }
    // A sanitizer report or a crash at exit would otherwise pass unnoticed by a test that
    // does not look at ExitCode().
    if (const auto code = ExitCode(); code != 0)
      std::fprintf(stderr, "EngineProcess: tavro-engine ended %s after SIGTERM (its stderr is above)\n",
                   code ? ("with exit code " + std::to_string(*code)).c_str() : "by a signal");
  }
  JoinReader();
}

bool EngineProcess::Running() const {
  // Collects an exit that nobody has waited for yet; otherwise pid_ would still look alive.
  Reap(false);
  std::lock_guard lock(mutex_);
  return pid_ > 0;
}

std::optional<int> EngineProcess::ExitCode() const {
  Reap(false);
  std::lock_guard lock(mutex_);
  return pid_ > 0 ? std::nullopt : exitCode_;
}

std::vector<std::string> EngineProcess::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

// The caller must hold mutex_. Counts lines, not occurrences: two matches in one line count once.
std::size_t EngineProcess::CountLocked(const std::string& substring) const {
  std::size_t n = 0;
  for (const auto& line : lines_)
    if (line.find(substring) != std::string::npos) ++n;
  return n;
}

bool EngineProcess::WaitForLine(const std::string& substring, std::chrono::milliseconds timeout) {
  return WaitForLines(substring, 1, timeout);
}

bool EngineProcess::WaitForLines(const std::string& substring, std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Lines that arrived before the call count too, back to the latest start.
  return changed_.wait_for(lock, timeout, [&] { return CountLocked(substring) >= count; });
}

EngineRun RunEngine(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  std::vector<std::string> argv{EnginePath()};
  argv.insert(argv.end(), args.begin(), args.end());
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error(ErrnoText("pipe2"));
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    throw std::runtime_error(ErrnoText("pipe2"));
  }
  pid_t pid = -1;
  try {
    pid = SpawnChild(argv, out[1], err[1]);
  } catch (...) {
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    throw;
  }
  close(out[1]);
  close(err[1]);

  EngineRun run;
  const auto deadline = Clock::now() + timeout;
  // Both pipes are read together: draining one to its end first could leave the child blocked on
  // the other, full one.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  bool killed = false;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    const int r = poll(fds, 2, static_cast<int>(left));
    if (r < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP can come while data is still unread, so a pipe is closed only once read returns 0
      // or fails. poll ignores the -1 put in its place.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  // Closed pipes do not prove that the child has exited, so its exit is awaited up to the same
  // deadline.
  if (!killed && !WaitUntil(pid, deadline, status)) {
    ::kill(pid, SIGKILL);
    killed = true;
  }
  if (killed) {
    // SIGKILL still leaves a zombie until it is waited for. The caller gets the output so far, and
    // exitCode is not set.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return run;
  }
  run.exitCode = CodeOf(status);
  return run;
}

}  // namespace tavro::test
