/*
 * Picks a loopback port, forks and execs redis-server on it, and polls until a TCP connect
 * succeeds. The constructor repeats pick and start when a start fails, and the port that worked
 * stays in use for later starts. The child's pid is the shared state: a positive value means a
 * child that still has to be reaped, so Start() and the destructor both go through Stop().
 * Commands use a short-lived hiredis connection of their own and never touch that state.
 */
#include "tests/support/RedisServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <hiredis/hiredis.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

namespace tavro::test {
namespace {

// Binding to port 0 makes the kernel choose a free port, which getsockname then reads back. The
// socket is closed before returning so that redis-server can bind the same number.
std::uint16_t PickPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("no free loopback port");
  }
  close(fd);
  return ntohs(addr.sin_port);
}

// Recurses into arrays, so nested ones end up flattened with the same separator: the elements "a",
// nil and 3 give "a", "(nil)" and "3" on three lines. An empty array gives an empty string.
std::string Text(const redisReply* r) {
  if (r == nullptr) return "ERR no reply";
  switch (r->type) {
    case REDIS_REPLY_INTEGER:
      return std::to_string(r->integer);
    case REDIS_REPLY_NIL:
      return "(nil)";
    case REDIS_REPLY_ERROR:
      return std::string(r->str, r->len);
    case REDIS_REPLY_ARRAY: {
      std::string out;
      for (std::size_t i = 0; i < r->elements; ++i) out += (i ? "\n" : "") + Text(r->element[i]);
      return out;
    }
    default:
      return std::string(r->str, r->len);
  }
}

}  // namespace

RedisServer::RedisServer(std::vector<std::string> extraArgs, std::vector<std::string> leadingArgs)
    : args_(std::move(extraArgs)), leading_(std::move(leadingArgs)) {
  // Another process may take a port between the pick and the bind: try a few.
  for (int attempt = 0;; ++attempt) {
    port_ = PickPort();
    try {
      Start();
      return;
    } catch (const std::exception&) {
      // Attempts run from 0 to 4, so the fifth failure is the one passed on to the caller.
      if (attempt == 4) throw;
    }
  }
}

RedisServer::~RedisServer() { Stop(); }

std::string RedisServer::Url(int db) const {
  return "redis://127.0.0.1:" + std::to_string(port_) + "/" + std::to_string(db);
}

void RedisServer::Start() {
  Stop();
  std::vector<std::string> args = {"/usr/bin/redis-server"};
  // These must directly follow the program name, because redis-server takes a config file only as
  // its first argument.
  args.insert(args.end(), leading_.begin(), leading_.end());
  const std::vector<std::string> own = {
      "--port", std::to_string(port_), "--bind", "127.0.0.1",  "--save",  "",      "--appendonly",
      "no",     "--daemonize",         "no",     "--loglevel", "warning", "--dir", "/tmp"};
  args.insert(args.end(), own.begin(), own.end());
  args.insert(args.end(), args_.begin(), args_.end());
  std::vector<char*> argv;
  // The pointers refer into the strings of args, which must not change from here on. Everything is
  // built before fork(), since allocating in the child of a threaded process could deadlock.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Linux ties this signal to the thread that forked, so call Start() from a thread that
    // outlives the server.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no signal would ever come; a changed parent pid
    // reveals that.
    if (getppid() != parent) _exit(127);
    dup2(devnull, STDOUT_FILENO);
    // Closes every descriptor from 3 up, so the server does not keep the test's sockets or files
    // open.
    syscall(SYS_close_range, 3U, ~0U, 0U);
    // A blocked signal mask survives exec; without this reset, a SIGTERM blocked in the test
    // thread would stay pending in the server.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (devnull >= 0) close(devnull);
  pid_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is already reaped here, so the pid is forgotten before throwing; a later Stop()
      // must not signal a reused pid.
      pid_ = -1;
      throw std::runtime_error("redis-server exited at start (port " + std::to_string(port_) + ")");
    }
    timeval tv{0, 200'000};
    redisContext* c = redisConnectWithTimeout("127.0.0.1", port_, tv);
    // A completed connect is enough and no command is sent, so a server that demands a password
    // counts as up too.
    const bool up = c != nullptr && c->err == 0;
    if (c != nullptr) redisFree(c);
    if (up) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Stop();
  throw std::runtime_error("redis-server did not start");
}

void RedisServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  // waitpid returns 0 only while the child still runs; a reaped child or an error ends the loop.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
}

std::string RedisServer::Command(const std::vector<std::string>& args, const std::string& password) const {
  timeval tv{2, 0};
  redisContext* c = redisConnectWithTimeout("127.0.0.1", port_, tv);
  if (c == nullptr || c->err != 0) {
    if (c != nullptr) redisFree(c);
    return "ERR cannot connect";
  }
  // The AUTH reply is dropped: if a server that needs a password refuses it, the command's own
  // reply carries the error.
  if (!password.empty()) freeReplyObject(redisCommand(c, "AUTH %s", password.c_str()));
  // Passing explicit lengths keeps each argument whole, even with spaces or NUL bytes inside.
  std::vector<const char*> argv;
  std::vector<std::size_t> lengths;
  for (const auto& a : args) {
    argv.push_back(a.data());
    lengths.push_back(a.size());
  }
  auto* reply =
      static_cast<redisReply*>(redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lengths.data()));
  std::string text = Text(reply);
  if (reply != nullptr) freeReplyObject(reply);
  redisFree(c);
  return text;
}

}  // namespace tavro::test
