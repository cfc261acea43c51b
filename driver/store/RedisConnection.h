// One connection to Redis through hiredis's blocking interface, with timeouts, the login and
// the database chosen: for the store's thread and the inbox reader's.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct redisContext;
struct redisReply;

namespace tavro::driver::store {

struct RedisAddress {
  std::string host;  // unused with sentinels
  int port = 6379;
  int db = 0;
  std::string user;          // empty: the default user
  std::string passwordFile;  // empty: no password
  // Sentinels to ask for the master of that name, in order; empty: host and port are Redis.
  std::vector<std::pair<std::string, int>> sentinels;
  std::string master;
  // "Redis at host:port/db", or "Redis master NAME of the sentinels at h:p,h:p, database 0":
  // no user, never the password.
  std::string Describe() const;
};

struct ReplyFree {
  void operator()(redisReply* r) const;
};
using Reply = std::unique_ptr<redisReply, ReplyFree>;

class RedisConnection {
 public:
  explicit RedisConnection(RedisAddress address, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
  ~RedisConnection();
  RedisConnection(const RedisConnection&) = delete;
  RedisConnection& operator=(const RedisConnection&) = delete;

  // Connects (again), logs in and selects the database; Error() says why not.
  bool Connect();
  bool Connected() const { return context_ != nullptr; }
  void Close();
  const std::string& Error() const { return error_; }
  const RedisAddress& Address() const { return address_; }

  // One command and its reply; null (and Error()) when the connection failed, which closes
  // it. An error reply from Redis is a reply: see IsError.
  Reply Command(const std::vector<std::string_view>& args);
  // Commands written at once, replies read after: one round trip for the lot.
  void Append(const std::vector<std::string_view>& args);
  Reply NextReply();

  // For a subscriber's own wait: the socket, and reading what arrived without blocking.
  int Socket() const;
  bool ReadAvailable();
  Reply TakeBuffered();  // a reply already read, or null

 private:
  bool Fail(const std::string& doing);
  // The master's address as the first sentinel that knows it says; Error() says why not.
  bool FindMaster(std::string& host, int& port);

  RedisAddress address_;
  std::chrono::milliseconds timeout_;
  redisContext* context_ = nullptr;
  std::string error_;
};

bool IsError(const redisReply* reply);
std::string ReplyText(const redisReply* reply);

}  // namespace tavro::driver::store
