#include "driver/store/RedisReceiptStore.h"

#include <hiredis/hiredis.h>

#include "driver/store/IdList.h"

namespace tavro::driver::store {
namespace {

const std::string kPrefix = "tavroclient:";

std::string MessageKey(const std::string& message) { return kPrefix + "m:" + message; }

std::string IndexKey(const std::string& link, const std::string& key) {
  return kPrefix + "i:" + std::to_string(link.size()) + ":" + link + ":" + key;
}

std::string Member(std::size_t part, const std::string& message) { return std::to_string(part) + ":" + message; }

// Changes only what is still there: an update must not bring back an entry that another
// process has taken meanwhile.
constexpr const char* kUpdateScript =
    "if redis.call('EXISTS', KEYS[1]) == 1 then redis.call('HSET', KEYS[1], 'states', ARGV[1], 'tx', ARGV[2]) end "
    "return 0";
constexpr const char* kClaimScript =
    "if redis.call('HGET', KEYS[1], 'owner') == ARGV[1] then redis.call('HSET', KEYS[1], 'owner', ARGV[2]) "
    "return 1 end return 0";

}  // namespace

std::string OwnerChannel(const std::string& processToken) { return kPrefix + "owner:" + processToken; }

RedisReceiptStore::RedisReceiptStore(RedisAddress address) : connection_(std::move(address)) {}

bool RedisReceiptStore::Fail() {
  error_ = connection_.Error();
  return false;
}

bool RedisReceiptStore::Open() {
  error_.clear();
  return connection_.Connect() || Fail();
}

bool RedisReceiptStore::Replies(std::size_t n, const char* doing) {
  bool ok = true;
  for (std::size_t i = 0; i < n; ++i) {
    Reply reply = connection_.NextReply();
    if (!reply) return Fail();
    if (IsError(reply.get()) && ok) {
      error_ = Describe() + " refused to " + doing + ": " + ReplyText(reply.get());
      ok = false;
    }
  }
  return ok;
}

bool RedisReceiptStore::Write(std::span<const StoreOp> ops) {
  error_.clear();
  if (!connection_.Connected()) return Fail();
  std::size_t sent = 0;
  for (const StoreOp& op : ops) {
    if (const auto* put = std::get_if<PutMessage>(&op)) {
      const StoredMessage& m = put->message;
      const std::string key = MessageKey(m.message);
      const std::string expires = std::to_string(m.expires);
      // What never changes in one field: fewer fields are less work for Redis on every put.
      connection_.Append({"HSET", key, "d", JoinFields({m.link, JoinIds(m.parts), m.smsId, expires}), "owner", m.owner,
                          "states", StatesText(m.parts), "tx", m.transmittedReported ? "1" : "0"});
      connection_.Append({"EXPIREAT", key, expires});
      sent += 2;
      for (std::size_t i = 0; i < m.parts.size(); ++i) {
        const std::string index = IndexKey(m.link, m.parts[i].key);
        connection_.Append({"SADD", index, Member(i, m.message)});
        connection_.Append({"EXPIREAT", index, expires});
        sent += 2;
      }
    } else if (const auto* update = std::get_if<UpdateMessage>(&op)) {
      connection_.Append({"EVAL", kUpdateScript, "1", MessageKey(update->message), update->states,
                          update->transmittedReported ? "1" : "0"});
      ++sent;
    } else {
      const auto& remove = std::get<RemoveMessage>(op);
      connection_.Append({"DEL", MessageKey(remove.message)});
      ++sent;
      for (std::size_t i = 0; i < remove.keys.size(); ++i) {
        connection_.Append({"SREM", IndexKey(remove.link, remove.keys[i]), Member(i, remove.message)});
        ++sent;
      }
    }
  }
  return Replies(sent, "store receipts");
}

bool RedisReceiptStore::Find(const std::string& link, std::span<const std::string> keys, std::vector<Found>& found) {
  found.clear();
  error_.clear();
  if (!connection_.Connected()) return Fail();
  for (const std::string& key : keys) connection_.Append({"SMEMBERS", IndexKey(link, key)});
  struct Hit {
    std::size_t keyIndex;
    std::size_t part;
    std::string message;
  };
  std::vector<Hit> hits;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    Reply reply = connection_.NextReply();
    if (!reply) return Fail();
    if (reply->type != REDIS_REPLY_ARRAY) continue;
    for (std::size_t e = 0; e < reply->elements; ++e) {
      const std::string member = ReplyText(reply->element[e]);
      const auto colon = member.find(':');
      if (colon == std::string::npos || colon == 0) continue;
      std::size_t part = 0;
      bool digits = true;
      for (std::size_t i = 0; i < colon; ++i) {
        if (member[i] < '0' || member[i] > '9' || part > 1000) digits = false;
        part = part * 10 + static_cast<std::size_t>(member[i] - '0');
      }
      if (digits) hits.push_back({k, part, member.substr(colon + 1)});
    }
  }
  for (const Hit& h : hits) connection_.Append({"HGETALL", MessageKey(h.message)});
  for (const Hit& h : hits) {
    Reply reply = connection_.NextReply();
    if (!reply) return Fail();
    if (reply->type != REDIS_REPLY_ARRAY || reply->elements % 2 != 0) continue;
    Found f;
    f.keyIndex = h.keyIndex;
    f.part = h.part;
    f.message.message = h.message;
    std::string ids, states, tx, expires, storedLink;
    for (std::size_t e = 0; e + 1 < reply->elements; e += 2) {
      const std::string field = ReplyText(reply->element[e]);
      std::string value = ReplyText(reply->element[e + 1]);
      if (field == "d") {
        std::vector<std::string> d;
        if (SplitFields(value, d) && d.size() == 4) {
          storedLink = std::move(d[0]);
          ids = std::move(d[1]);
          f.message.smsId = std::move(d[2]);
          expires = std::move(d[3]);
        }
      } else if (field == "owner") {
        f.message.owner = std::move(value);
      } else if (field == "states") {
        states = std::move(value);
      } else if (field == "tx") {
        tx = std::move(value);
      }
    }
    // Gone meanwhile (taken or expired), or not whole: a stale index member, skipped.
    if (storedLink != link || !SplitIds(ids, f.message.parts) || f.part >= f.message.parts.size() ||
        !ReadStates(states, f.message.parts)) {
      continue;
    }
    f.message.link = link;
    f.message.transmittedReported = tx == "1";
    f.message.expires = std::strtoll(expires.c_str(), nullptr, 10);
    found.push_back(std::move(f));
  }
  return true;
}

bool RedisReceiptStore::Claim(const StoredMessage& message, const std::string& from, const std::string& to) {
  error_.clear();
  if (!connection_.Connected()) return Fail();
  Reply reply = connection_.Command({"EVAL", kClaimScript, "1", MessageKey(message.message), from, to});
  if (!reply) return Fail();
  if (IsError(reply.get())) {
    error_ = Describe() + " refused to store receipts: " + ReplyText(reply.get());
    return false;
  }
  return reply->type == REDIS_REPLY_INTEGER && reply->integer == 1;
}

bool RedisReceiptStore::Publish(const std::string& channel, const std::string& text, long long& listeners) {
  error_.clear();
  listeners = 0;
  if (!connection_.Connected()) return Fail();
  Reply reply = connection_.Command({"PUBLISH", channel, text});
  if (!reply) return Fail();
  if (IsError(reply.get()) || reply->type != REDIS_REPLY_INTEGER) {
    error_ = Describe() + " refused to pass a receipt on: " + ReplyText(reply.get());
    return false;
  }
  listeners = reply->integer;
  return true;
}

}  // namespace tavro::driver::store
