#include "driver/store/RedisInbox.h"

#include <hiredis/hiredis.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "driver/store/RecipientDigest.h"

namespace tavro::driver::store {
namespace {

// Eight days, in seconds.
constexpr const char* kKeepUnwritten = "691200";
constexpr std::chrono::milliseconds kLongestBlock{1500};

}  // namespace

std::string RedisInboxKey(const std::string& owner) { return "tavroclient:inbox:{" + StableDigest(owner) + "}"; }

RedisInboxSource::RedisInboxSource(RedisAddress address) : connection_(std::move(address)) {}

RedisInboxSource::~RedisInboxSource() {
  std::lock_guard lock(mutex_);
  if (wake_ >= 0) close(wake_);
}

bool RedisInboxSource::Fail() {
  if (error_.empty()) error_ = connection_.Error();
  return false;
}

bool RedisInboxSource::Open() {
  error_.clear();
  std::lock_guard lock(mutex_);
  if (wake_ >= 0) close(wake_);
  wake_ = -1;
  if (stopped_) {
    error_ = "stopped";
    return false;
  }
  if (!connection_.Connect()) return Fail();
  wake_ = dup(connection_.Socket());
  return true;
}

void RedisInboxSource::Interrupt() {
  stopped_ = true;
  std::lock_guard lock(mutex_);
  // The socket, not this descriptor of it: a read blocked on the connection returns.
  if (wake_ >= 0) shutdown(wake_, SHUT_RDWR);
}

bool RedisInboxSource::TakeEntries(const redisReply* reply, InboxCursor& cursor, std::vector<InboxEntry>& out,
                                   std::vector<std::string>& gone) {
  const bool history = cursor.after != ">";
  if (IsError(reply)) {
    // The stream went (it expired with nothing in it) and its group with it: made again.
    if (ReplyText(reply).rfind("NOGROUP", 0) == 0) {
      cursor.after.clear();
      return true;
    }
    error_ = connection_.Address().Describe() + " refused to read an inbox: " + ReplyText(reply);
    return false;
  }
  if (reply->type != REDIS_REPLY_ARRAY || reply->elements == 0) {
    if (history) cursor.after = ">";  // nothing left from before
    return true;
  }
  const redisReply* stream = reply->element[0];
  if (stream->type != REDIS_REPLY_ARRAY || stream->elements < 2 || stream->element[1]->type != REDIS_REPLY_ARRAY) {
    return true;
  }
  const redisReply* entries = stream->element[1];
  if (history && entries->elements == 0) cursor.after = ">";
  for (std::size_t i = 0; i < entries->elements; ++i) {
    const redisReply* entry = entries->element[i];
    if (entry->type != REDIS_REPLY_ARRAY || entry->elements < 2) continue;
    std::string id = ReplyText(entry->element[0]);
    if (history) cursor.after = id;
    const redisReply* fields = entry->element[1];
    std::string report;
    if (fields->type == REDIS_REPLY_ARRAY) {
      for (std::size_t f = 0; f + 1 < fields->elements; f += 2) {
        if (ReplyText(fields->element[f]) == "r") report = ReplyText(fields->element[f + 1]);
      }
    }
    if (report.empty()) {
      // Deleted while it was pending (it expired unread), or not a report: let go of it.
      gone.push_back(std::move(id));
      continue;
    }
    out.push_back(InboxEntry{cursor.owner, std::move(id), std::move(report)});
  }
  return true;
}

bool RedisInboxSource::Read(std::span<InboxCursor> cursors, std::size_t max, std::chrono::milliseconds wait,
                            std::vector<InboxEntry>& out) {
  out.clear();
  error_.clear();
  if (stopped_) return true;
  if (!connection_.Connected()) return Fail();
  // A cursor that starts makes its group first, from the stream's beginning: what was written
  // before anyone read it is there.
  for (InboxCursor& cursor : cursors) {
    if (!cursor.after.empty()) continue;
    Reply made =
        connection_.Command({"XGROUP", "CREATE", RedisInboxKey(cursor.owner), kRedisInboxGroup, "0", "MKSTREAM"});
    if (!made) return Fail();
    if (IsError(made.get()) && ReplyText(made.get()).rfind("BUSYGROUP", 0) != 0) {
      error_ = connection_.Address().Describe() + " refused to make an inbox: " + ReplyText(made.get());
      return false;
    }
    if (!IsError(made.get())) {
      // Made empty here: it goes in time even when nobody ever writes to it (writers keep it
      // as long as their reports).
      Reply kept = connection_.Command({"EXPIRE", RedisInboxKey(cursor.owner), kKeepUnwritten, "NX"});
      if (!kept) return Fail();
    }
    cursor.after = "0";
  }
  if (cursors.empty()) return true;
  const std::string count = std::to_string(std::max<std::size_t>(1, max / cursors.size()));
  std::vector<std::string> keys;
  keys.reserve(cursors.size());
  for (const InboxCursor& cursor : cursors) keys.push_back(RedisInboxKey(cursor.owner));
  std::vector<std::vector<std::string>> gone(cursors.size());
  bool ok = true;
  // What was delivered to the owner before and never acknowledged ("0" on), then what is new
  // (">"): a cursor that has just read the last of the former reads the latter at once.
  for (int pass = 0; pass < 2 && ok && out.empty(); ++pass) {
    bool moved = false;
    for (std::size_t i = 0; i < cursors.size(); ++i) {
      connection_.Append({"XREADGROUP", "GROUP", kRedisInboxGroup, kRedisInboxGroup, "COUNT", count, "STREAMS", keys[i],
                          cursors[i].after});
    }
    for (std::size_t i = 0; i < cursors.size(); ++i) {
      Reply reply = connection_.NextReply();
      if (!reply) return Fail();
      const bool history = cursors[i].after != ">";
      ok = TakeEntries(reply.get(), cursors[i], out, gone[i]) && ok;
      moved = moved || (history && cursors[i].after == ">");
    }
    if (!moved) break;
  }
  if (ok && out.empty() && wait.count() > 0 && !stopped_) {
    // Waited for on one stream, the first that is up to date: with several owners the others
    // are looked at again soon.
    auto first = std::find_if(cursors.begin(), cursors.end(), [](const InboxCursor& c) { return c.after == ">"; });
    if (first != cursors.end()) {
      const auto at = static_cast<std::size_t>(first - cursors.begin());
      // Within the connection's timeout, which would take a longer wait for a lost connection.
      const auto block = std::min(cursors.size() == 1 ? wait : std::chrono::milliseconds(50), kLongestBlock);
      Reply reply = connection_.Command({"XREADGROUP", "GROUP", kRedisInboxGroup, kRedisInboxGroup, "COUNT", count,
                                         "BLOCK", std::to_string(block.count()), "STREAMS", keys[at], ">"});
      if (!reply) return stopped_ ? true : Fail();
      ok = TakeEntries(reply.get(), *first, out, gone[at]);
    }
  }
  // What was not a report leaves the group's pending list at once.
  std::size_t sent = 0;
  for (std::size_t i = 0; i < cursors.size(); ++i) {
    for (const std::string& id : gone[i]) {
      connection_.Append({"XACK", keys[i], kRedisInboxGroup, id});
      connection_.Append({"XDEL", keys[i], id});
      sent += 2;
    }
  }
  for (std::size_t i = 0; i < sent; ++i) {
    if (!connection_.NextReply()) return Fail();
  }
  return ok;
}

}  // namespace tavro::driver::store
