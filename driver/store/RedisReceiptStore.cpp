#include "driver/store/RedisReceiptStore.h"

#include <hiredis/hiredis.h>

#include "driver/store/IdList.h"
#include "driver/store/RecipientDigest.h"

namespace tavro::driver::store {
namespace {

const std::string kPrefix = "tavroclient:";
const std::string kRecipientKey = kPrefix + "recipient-key";

std::string IndexKey(const std::string& link, const std::string& key) {
  return kPrefix + "i:" + std::to_string(link.size()) + ":" + link + ":" + key;
}

std::string Member(std::size_t part, const std::string& message) { return std::to_string(part) + ":" + message; }

// An entry as one field's value: what changes first and at fixed places, so that a script can
// rewrite it without reading the rest: "<tx><states>|<owner>\n<SMS ID, ids, expiry>".
std::string Value(const StoredMessage& m) {
  std::string v = m.transmittedReported ? "1" : "0";
  v += StatesText(m.parts);
  v += '|';
  v += m.owner;
  v += '\n';
  v += JoinFields({m.smsId, JoinIds(m.parts), std::to_string(m.expires), std::to_string(m.recipient)});
  return v;
}

bool ReadValue(const std::string& v, StoredMessage& m) {
  const auto bar = v.find('|');
  const auto nl = bar == std::string::npos ? std::string::npos : v.find('\n', bar);
  std::vector<std::string> rest;
  if (nl == std::string::npos || bar < 1 || !SplitFields(std::string_view(v).substr(nl + 1), rest) || rest.size() < 3 ||
      rest.size() > 4 || !SplitIds(rest[1], m.parts) || !ReadStates(std::string_view(v).substr(1, bar - 1), m.parts)) {
    return false;
  }
  m.transmittedReported = v[0] == '1';
  m.owner = v.substr(bar + 1, nl - bar - 1);
  m.smsId = std::move(rest[0]);
  m.expires = std::strtoll(rest[2].c_str(), nullptr, 10);
  // Written before entries knew their recipient: it matches a receipt from any address.
  m.recipient = rest.size() > 3 ? std::strtoull(rest[3].c_str(), nullptr, 10) : 0;
  return true;
}

// Both rewrite only what is still there: a change must not bring back an entry that another
// process has taken meanwhile. ARGV[1] is the number of parts.
constexpr const char* kUpdateScript =
    "local n = tonumber(ARGV[1]) "
    "for i = 1, #KEYS do "
    "  local v = redis.call('HGET', KEYS[i], ARGV[2 + i]) "
    "  if v then redis.call('HSET', KEYS[i], ARGV[2 + i], ARGV[2] .. string.sub(v, n + 2)) end "
    "end "
    "return 0";
constexpr const char* kClaimScript =
    "local n = tonumber(ARGV[1]) "
    "local first = redis.call('HGET', KEYS[1], ARGV[4]) "
    "if not first then return 0 end "
    "local nl = string.find(first, '\\n', n + 2, true) "
    "if not nl or string.sub(first, n + 3, nl - 1) ~= ARGV[2] then return 0 end "
    "for i = 1, #KEYS do "
    "  local v = redis.call('HGET', KEYS[i], ARGV[3 + i]) "
    "  if v then "
    "    local e = string.find(v, '\\n', n + 2, true) "
    "    if e then redis.call('HSET', KEYS[i], ARGV[3 + i], string.sub(v, 1, n + 2) .. ARGV[3] .. string.sub(v, e)) "
    "end "
    "  end "
    "end "
    "return 1";

}  // namespace

std::string OwnerChannel(const std::string& processToken) { return kPrefix + "owner:" + processToken; }

RedisReceiptStore::RedisReceiptStore(RedisAddress address) : connection_(std::move(address)) {}

bool RedisReceiptStore::Fail() {
  error_ = connection_.Error();
  return false;
}

bool RedisReceiptStore::Open() {
  error_.clear();
  if (!connection_.Connect()) return Fail();
  // The first driver to open the store makes its recipient key; every other one reads it.
  const std::string key = NewRecipientKey();
  connection_.Append({"SET", kRecipientKey, key, "NX"});
  connection_.Append({"GET", kRecipientKey});
  Reply set = connection_.NextReply();
  Reply got = set ? connection_.NextReply() : Reply();
  if (!set || !got) return Fail();
  if (IsError(set.get()) || IsError(got.get()) || got->type != REDIS_REPLY_STRING || got->len == 0) {
    error_ = Describe() + " refused to give the receipt store's key " + kRecipientKey + ": " +
             ReplyText(IsError(set.get()) ? set.get() : got.get());
    return false;
  }
  recipientKey_.assign(got->str, got->len);
  return true;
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
      const std::string value = Value(m);
      const std::string expires = std::to_string(m.expires);
      for (std::size_t i = 0; i < m.parts.size(); ++i) {
        const std::string index = IndexKey(m.link, m.parts[i].key);
        connection_.Append({"HSET", index, Member(i, m.message), value});
        connection_.Append({"EXPIREAT", index, expires});
        sent += 2;
      }
    } else if (const auto* update = std::get_if<UpdateMessage>(&op)) {
      const std::string n = std::to_string(update->keys.size());
      const std::string head = (update->transmittedReported ? "1" : "0") + update->states;
      std::vector<std::string> indexes, members;
      for (std::size_t i = 0; i < update->keys.size(); ++i) {
        indexes.push_back(IndexKey(update->link, update->keys[i]));
        members.push_back(Member(i, update->message));
      }
      std::vector<std::string_view> args = {"EVAL", kUpdateScript, n};
      args.insert(args.end(), indexes.begin(), indexes.end());
      args.emplace_back(n);
      args.emplace_back(head);
      args.insert(args.end(), members.begin(), members.end());
      connection_.Append(args);
      ++sent;
    } else {
      const auto& remove = std::get<RemoveMessage>(op);
      for (std::size_t i = 0; i < remove.keys.size(); ++i) {
        connection_.Append({"HDEL", IndexKey(remove.link, remove.keys[i]), Member(i, remove.message)});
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
  for (const std::string& key : keys) connection_.Append({"HGETALL", IndexKey(link, key)});
  for (std::size_t k = 0; k < keys.size(); ++k) {
    Reply reply = connection_.NextReply();
    if (!reply) return Fail();
    if (reply->type != REDIS_REPLY_ARRAY) continue;
    for (std::size_t e = 0; e + 1 < reply->elements; e += 2) {
      const std::string member = ReplyText(reply->element[e]);
      const auto colon = member.find(':');
      if (colon == std::string::npos || colon == 0 || colon > 3) continue;
      std::size_t part = 0;
      bool digits = true;
      for (std::size_t i = 0; i < colon; ++i) {
        if (member[i] < '0' || member[i] > '9') digits = false;
        part = part * 10 + static_cast<std::size_t>(member[i] - '0');
      }
      Found f;
      f.keyIndex = k;
      f.part = part;
      f.message.message = member.substr(colon + 1);
      f.message.link = link;
      // A value that does not read back whole is skipped rather than reported wrongly.
      if (!digits || !ReadValue(ReplyText(reply->element[e + 1]), f.message) || part >= f.message.parts.size()) {
        continue;
      }
      found.push_back(std::move(f));
    }
  }
  return true;
}

bool RedisReceiptStore::Claim(const StoredMessage& message, const std::string& from, const std::string& to) {
  error_.clear();
  if (!connection_.Connected()) return Fail();
  if (message.parts.empty()) return false;
  std::vector<std::string> indexes, members;
  for (std::size_t i = 0; i < message.parts.size(); ++i) {
    indexes.push_back(IndexKey(message.link, message.parts[i].key));
    members.push_back(Member(i, message.message));
  }
  const std::string count = std::to_string(indexes.size());
  std::vector<std::string_view> args = {"EVAL", kClaimScript, count};
  args.insert(args.end(), indexes.begin(), indexes.end());
  args.emplace_back(count);
  args.emplace_back(from);
  args.emplace_back(to);
  args.insert(args.end(), members.begin(), members.end());
  Reply reply = connection_.Command(args);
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
