// Runs redis-server as a child process for tests: on a free loopback port, with persistence
// off, dying with the test process. Stop() and Start() again keep the port (Redis down and back).
//
//   tavro::test::RedisServer redis;                 // or RedisServer({"--requirepass", "pw"})
//   ... redis://127.0.0.1:<redis.Port()>/0 ...
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <string>
#include <vector>

namespace tavro::test {

class RedisServer {
 public:
  // Starts and waits (at most 10 s) until it answers; throws std::runtime_error otherwise.
  // leadingArgs come first, before the test's own options (a Sentinel's config file and
  // "--sentinel").
  explicit RedisServer(std::vector<std::string> extraArgs = {}, std::vector<std::string> leadingArgs = {});
  ~RedisServer();
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  std::uint16_t Port() const { return port_; }
  std::string Url(int db = 0) const;
  void Stop();   // SIGTERM, then SIGKILL after 5 s
  void Start();  // same port and arguments
  bool Running() const { return pid_ > 0; }

  // Runs one command with redis-cli-like arguments through a fresh connection; the reply as
  // text (integers in decimal, arrays joined by '\n'), or "ERR ..." for an error reply.
  std::string Command(const std::vector<std::string>& args, const std::string& password = {}) const;

 private:
  std::vector<std::string> args_;
  std::vector<std::string> leading_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace tavro::test
