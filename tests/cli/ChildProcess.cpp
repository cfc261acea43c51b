/*
 * Starts a program with its three standard streams on pipes, feeds it the input, and collects its
 * output on a reader thread until both output pipes end. The reader and the waiting methods share
 * the two output strings and the end flag under one mutex, and the reader signals each change.
 * Whether the child has been reaped is tracked apart from that, since its process id must not be
 * used afterwards.
 */
#include "tests/cli/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tavro::test {

ChildProcess::ChildProcess(std::vector<std::string> argv, const std::string& input) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the spare pipe ends out of the new program. If it inherited the write end
  // of its own input, it would never see end of file there.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  // Built before the fork, because allocating memory is not async-signal-safe. The pointers refer
  // to the strings in argv, and execv needs the null at the end.
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  const pid_t parent = getpid();

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come; a changed parent id
    // reveals that.
    if (getppid() != parent) _exit(127);
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execv(args[0], args.data());
    // Reached only when execv failed. _exit skips the exit handlers and stream buffers copied from
    // the parent.
    _exit(127);
  }
  close(in[0]);
  // While the parent held a write end, the reader would never see end of file.
  close(out[1]);
  close(err[1]);
  // The input is small; a child that does not read it gets EPIPE, not us a hang.
  signal(SIGPIPE, SIG_IGN);
  for (std::size_t written = 0; written < input.size();) {
    const ssize_t n = write(in[1], input.data() + written, input.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // Gives the child end of file on its input.
  close(in[1]);
  reader_ = std::thread([this, o = out[0], e = err[0]] { Read(o, e); });
}

ChildProcess::~ChildProcess() {
  // Once reaped, the id may belong to another process, so it must not be signalled.
  if (!reaped_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  // Destroying a thread that is still joinable would terminate the program.
  if (reader_.joinable()) reader_.join();
}

void ChildProcess::Read(int outFd, int errFd) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = 2;
  char buffer[4096];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      // A hang-up also sets revents, and read then returns 0 once the buffered data is used up.
      if (n <= 0) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the other pipe can go on alone.
        fds[i].fd = -1;
        --open;
        continue;
      }
      std::lock_guard lock(mutex_);
      (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
      changed_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  // Set after a poll error too, so that waiters are not left without a wake-up.
  outputDone_ = true;
  changed_.notify_all();
}

std::string ChildProcess::Out() const {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string ChildProcess::Err() const {
  std::lock_guard lock(mutex_);
  return err_;
}

bool ChildProcess::WaitForOut(const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The end of the output also ends the wait, so the text is looked for once more to tell the two
  // apart.
  return changed_.wait_for(lock, timeout, [&] { return out_.find(text) != std::string::npos || outputDone_; }) &&
         out_.find(text) != std::string::npos;
}

void ChildProcess::Signal(int signal) const {
  if (!reaped_) kill(pid_, signal);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reaped_) {
    int status = 0;
    // Returns 0 while the child runs. With a zero timeout the state is still checked once.
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      if (WIFEXITED(status)) exitCode_ = WEXITSTATUS(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The output is complete once the child and whatever it started have closed the pipes.
  std::unique_lock lock(mutex_);
  // Allows one second past the deadline for the last output; a process that keeps a pipe open
  // longer does not hold up the result.
  changed_.wait_until(lock, deadline + std::chrono::seconds(1), [&] { return outputDone_; });
  return exitCode_;
}

RunResult RunProgram(std::vector<std::string> argv, const std::string& input, std::chrono::milliseconds timeout) {
  ChildProcess child(std::move(argv), input);
  RunResult result;
  result.exitCode = child.Wait(timeout);
  if (!result.exitCode) {
    child.Signal(SIGKILL);
    // Reaps the killed child and lets its last output arrive; result.exitCode stays empty.
    child.Wait(std::chrono::seconds(5));
  }
  result.out = child.Out();
  result.err = child.Err();
  return result;
}

}  // namespace tavro::test
