/*
 * Opens one hiredis connection and carries commands and replies over it. Connect() reads the
 * password file, asks the sentinels for the master when there are any, then logs in, selects the
 * database and checks the answer before it reports success. Commands go out through Append() and
 * come back in the same order through NextReply(), while a subscriber polls Socket() and pairs
 * ReadAvailable() with TakeBuffered(). A lost connection or a refused login step frees the context
 * and leaves the reason in error_, so a null context_ is what "not connected" means throughout.
 */
#include "driver/store/RedisConnection.h"

#include <hiredis/hiredis.h>
#include <sys/time.h>
#include <cstdlib>
#include <fstream>

namespace tavro::driver::store {
namespace {

// Splits into whole seconds and the rest in microseconds, since tv_usec must stay below a million:
// 2500 ms gives 2 s and 500000 us.
timeval ToTimeval(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>(ms.count() % 1000 * 1000);
  return tv;
}

// The password file: one line, the password; or two, the user and then the password.
bool ReadPasswordFile(const std::string& path, std::string& user, std::string& password, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read the Redis password file " + path;
    return false;
  }
  std::vector<std::string> lines;
  // Three lines are enough to tell that a file holds too many, so a large file given by mistake is
  // not read whole. Dropping the '\r' keeps a file with Windows line ends from adding a byte to
  // the password.
  for (std::string line; lines.size() < 3 && std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.empty() || lines.size() > 2) {
    error = "the Redis password file " + path + " must hold the password, or the user and the password on two lines";
    return false;
  }
  // With a single line, user keeps what the caller put there, which is the address's own user; a
  // two-line file overrides it.
  if (lines.size() == 2) user = lines[0];
  password = lines.back();
  return true;
}

}  // namespace

std::string RedisAddress::Describe() const {
  if (sentinels.empty()) return "Redis at " + host + ":" + std::to_string(port) + "/" + std::to_string(db);
  std::string text = "Redis master " + master + " of the sentinels at ";
  for (std::size_t i = 0; i < sentinels.size(); ++i) {
    if (i > 0) text += ',';
    text += sentinels[i].first + ":" + std::to_string(sentinels[i].second);
  }
  return text + ", database " + std::to_string(db);
}

void ReplyFree::operator()(redisReply* r) const { freeReplyObject(r); }

// Null counts as an error too, so a caller that must tell a lost connection from a refusal by
// Redis tests for null first.
bool IsError(const redisReply* reply) { return reply == nullptr || reply->type == REDIS_REPLY_ERROR; }

// Copies by length, so a value with zero bytes in it stays whole. Nil and array replies carry no
// str and give an empty text.
std::string ReplyText(const redisReply* reply) {
  if (reply == nullptr || reply->str == nullptr) return {};
  return std::string(reply->str, reply->len);
}

RedisConnection::RedisConnection(RedisAddress address, std::chrono::milliseconds timeout)
    : address_(std::move(address)), timeout_(timeout) {}

RedisConnection::~RedisConnection() { Close(); }

// Leaves error_ alone, so that Error() still tells why after a failure has closed the connection.
void RedisConnection::Close() {
  if (context_ != nullptr) redisFree(context_);
  context_ = nullptr;
}

// The message is built before Close(), because errstr lives inside the context that Close() frees.
bool RedisConnection::Fail(const std::string& doing) {
  error_ = doing + ": " + (context_ != nullptr && context_->errstr[0] != '\0' ? context_->errstr : "connection lost");
  Close();
  return false;
}

bool RedisConnection::Connect() {
  Close();
  error_.clear();
  std::string user = address_.user, password;
  if (!address_.passwordFile.empty() && !ReadPasswordFile(address_.passwordFile, user, password, error_)) return false;

  // Copies, so that address_ stays as configured and each Connect() asks the sentinels afresh,
  // which is how a failover is followed.
  std::string host = address_.host;
  int port = address_.port;
  if (!address_.sentinels.empty() && !FindMaster(host, port)) return false;
  context_ = redisConnectWithTimeout(host.c_str(), port, ToTimeval(timeout_));
  if (context_ == nullptr || context_->err != 0) return Fail("cannot reach " + address_.Describe());
  // The timeout given above covers only connecting; this one bounds each later read and write.
  redisSetTimeout(context_, ToTimeval(timeout_));
  redisEnableKeepAlive(context_);

  auto refuse = [&](const std::string& what, const Reply& reply) {
    // Redis's own words ("WRONGPASS invalid username-password pair") never repeat the password.
    error_ = address_.Describe() + " " + what + ": " + ReplyText(reply.get());
    Close();
    return false;
  };
  if (!password.empty()) {
    std::vector<std::string_view> auth{"AUTH"};
    if (!user.empty()) auth.emplace_back(user);
    auth.emplace_back(password);
    Reply reply = Command(auth);
    if (!reply) return false;
    if (IsError(reply.get())) return refuse("refused the login", reply);
  }
  if (address_.db != 0) {
    const std::string db = std::to_string(address_.db);
    Reply reply = Command({"SELECT", db});
    if (!reply) return false;
    if (IsError(reply.get())) return refuse("refused database " + db, reply);
  }
  Reply pong = Command({"PING"});
  if (!pong) return false;
  if (IsError(pong.get())) return refuse("does not answer", pong);
  if (!address_.sentinels.empty()) {
    // Just after a failover a sentinel may still name the old master, now a replica: wait
    // for the next attempt rather than write where nothing is kept.
    Reply role = Command({"ROLE"});
    if (!role) return false;
    if (IsError(role.get())) return refuse("does not say its role", role);
    if (role->type != REDIS_REPLY_ARRAY || role->elements == 0 || ReplyText(role->element[0]) != "master") {
      error_ = address_.Describe() + ": " + host + ":" + std::to_string(port) + " is not the master (yet)";
      Close();
      return false;
    }
  }
  return true;
}

// Asks each sentinel over a short connection of its own, leaving context_ untouched. An answer
// counts only with a host and a positive port; otherwise the reason joins tried and the next
// sentinel is asked.
bool RedisConnection::FindMaster(std::string& host, int& port) {
  std::string tried;
  for (const auto& [sentinelHost, sentinelPort] : address_.sentinels) {
    const std::string where = sentinelHost + ":" + std::to_string(sentinelPort);
    redisContext* c = redisConnectWithTimeout(sentinelHost.c_str(), sentinelPort, ToTimeval(timeout_));
    std::string why;
    if (c == nullptr || c->err != 0) {
      why = c != nullptr ? c->errstr : "out of memory";
    } else {
      redisSetTimeout(c, ToTimeval(timeout_));
      auto* reply =
          static_cast<redisReply*>(redisCommand(c, "SENTINEL get-master-addr-by-name %s", address_.master.c_str()));
      if (reply == nullptr) {
        why = c->errstr[0] != '\0' ? c->errstr : "no answer";
      } else if (reply->type == REDIS_REPLY_ARRAY && reply->elements == 2) {
        host = ReplyText(reply->element[0]);
        port = std::atoi(ReplyText(reply->element[1]).c_str());
      } else {
        why = reply->type == REDIS_REPLY_ERROR ? ReplyText(reply) : "it knows no master of that name";
      }
      if (reply != nullptr) freeReplyObject(reply);
    }
    if (c != nullptr) redisFree(c);
    if (why.empty() && !host.empty() && port > 0) return true;
    tried += (tried.empty() ? "" : "; ") + where + ": " + (why.empty() ? "a master without an address" : why);
  }
  error_ = "no sentinel named the master for " + address_.Describe() + " (" + tried + ")";
  return false;
}

// Needs every earlier appended command's reply to have been read; otherwise the reply returned
// here belongs to an older command.
Reply RedisConnection::Command(const std::vector<std::string_view>& args) {
  Append(args);
  return NextReply();
}

// Only fills hiredis's output buffer, which NextReply() sends. Without a connection it does
// nothing, and NextReply() then returns null.
void RedisConnection::Append(const std::vector<std::string_view>& args) {
  if (context_ == nullptr) return;
  std::vector<const char*> argv;
  std::vector<std::size_t> lengths;
  argv.reserve(args.size());
  lengths.reserve(args.size());
  for (std::string_view a : args) {
    argv.push_back(a.data());
    lengths.push_back(a.size());
  }
  redisAppendCommandArgv(context_, static_cast<int>(argv.size()), argv.data(), lengths.data());
}

Reply RedisConnection::NextReply() {
  if (context_ == nullptr) {
    // An earlier reason is kept, so reading on after a failure still shows the first cause.
    if (error_.empty()) error_ = address_.Describe() + " is not connected";
    return nullptr;
  }
  void* reply = nullptr;
  if (redisGetReply(context_, &reply) != REDIS_OK || reply == nullptr) {
    Fail("lost the connection to " + address_.Describe());
    return nullptr;
  }
  return Reply(static_cast<redisReply*>(reply));
}

int RedisConnection::Socket() const { return context_ != nullptr ? context_->fd : -1; }

bool RedisConnection::ReadAvailable() {
  if (context_ == nullptr) return false;
  // Reads once into hiredis's buffer; call it when poll reports the socket readable, or it may
  // wait up to the timeout.
  return redisBufferRead(context_) == REDIS_OK || Fail("lost the connection to " + address_.Describe());
}

// Null also means that the buffer holds no complete reply yet; Connected() tells that from a
// broken stream, which closes the connection.
Reply RedisConnection::TakeBuffered() {
  if (context_ == nullptr) return nullptr;
  void* reply = nullptr;
  if (redisGetReplyFromReader(context_, &reply) != REDIS_OK) {
    Fail("cannot read what " + address_.Describe() + " sent");
    return nullptr;
  }
  return Reply(static_cast<redisReply*>(reply));
}

}  // namespace tavro::driver::store
