/*
 * Keeps each sent message in Redis hashes, one field per part, so that a receipt carrying any
 * part's id leads back to the whole message. The methods queue their commands with Append and then
 * take the replies in the same order, so the number read has to match the number sent, or a later
 * call would read an earlier one's replies. Open comes first: it connects and agrees on the
 * recipient key with other processes. Reports for other owners go into streams that SweepInboxes
 * later clears of expired entries, adding them to a counter per link. The outcome of the last call
 * stays in error_.
 */
#include "driver/store/RedisReceiptStore.h"

#include <hiredis/hiredis.h>

#include <map>

#include "driver/store/IdList.h"
#include "driver/store/RecipientDigest.h"
#include "driver/store/RedisInbox.h"

namespace tavro::driver::store {
namespace {

// The keys below are built from this string while the program starts, so it has to stay defined
// before them.
const std::string kPrefix = "tavroclient:";
const std::string kRecipientKey = kPrefix + "recipient-key";
constexpr std::int64_t kInboxMargin = 600;
const std::string kInboxes = kPrefix + "inboxes";

// The braces are a hash tag: in a cluster the link alone decides the key's slot.
std::string ExpiredKey(const std::string& link) { return kPrefix + "expired:{" + link + "}"; }

// The entries of one inbox that expired unread, oldest first, removed; by link, as a flat list
// of link and count. A stream is in one hash slot, and so is this script's work.
constexpr const char* kSweepInboxScript =
    "local now = tonumber(ARGV[1]) "
    "local counts = {} "
    "local from = '-' "
    "for round = 1, 20 do "
    "  local entries = redis.call('XRANGE', KEYS[1], from, '+', 'COUNT', 100) "
    "  if #entries == 0 then break end "
    "  local kept = false "
    "  for _, e in ipairs(entries) do "
    "    local x, l = nil, '' "
    "    for i = 1, #e[2], 2 do "
    "      if e[2][i] == 'x' then x = tonumber(e[2][i + 1]) elseif e[2][i] == 'l' then l = e[2][i + 1] end "
    "    end "
    "    if x and x > now then kept = true break end "
    "    redis.call('XACK', KEYS[1], ARGV[2], e[1]) "
    "    redis.call('XDEL', KEYS[1], e[1]) "
    "    counts[l] = (counts[l] or 0) + 1 "
    "  end "
    "  if kept then break end "
    "  from = '(' .. entries[#entries][1] "
    "end "
    "local out = {} "
    "for l, n in pairs(counts) do out[#out + 1] = l out[#out + 1] = n end "
    "return out";

// The link's length keeps keys apart when link or key holds a colon: link "a:b" with key "c" gives
// "i:3:a:b:c", while link "a" with key "b:c" gives "i:1:a:b:c".
std::string IndexKey(const std::string& link, const std::string& key) {
  return kPrefix + "i:" + std::to_string(link.size()) + ":" + link + ":" + key;
}

// The part number leads, so two parts of one message that share a key still get fields of their
// own, and FindMany can split at the first colon even when the message holds more.
std::string Member(std::size_t part, const std::string& message) { return std::to_string(part) + ":" + message; }

// An entry as one field's value: what changes first and at fixed places, so that a script can
// rewrite it without reading the rest: "<tx><states>|<owner>\n<SMS ID, ids, expiry>".
std::string Value(const StoredMessage& m) {
  // With two parts in states 0 and 2, transmitted already reported and owner "own", the value
  // starts "102|own" and a newline. kUpdateScript counts on this head being one character plus one
  // per part.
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
  // The checks run left to right: SplitIds handles the parts before ReadStates puts states on
  // them. On false, m may be partly filled, so the caller has to drop it.
  if (nl == std::string::npos || bar < 1 || !SplitFields(std::string_view(v).substr(nl + 1), rest) || rest.size() < 3 ||
      rest.size() > 4 || !SplitIds(rest[1], m.parts) || !ReadStates(std::string_view(v).substr(1, bar - 1), m.parts)) {
    return false;
  }
  m.transmittedReported = v[0] == '1';
  // In "102|own" plus newline, bar is 3 and nl is 7, so the owner is the 3 characters from
  // position 4. The owner may hold a '|', since only the first one counts, but not a newline.
  m.owner = v.substr(bar + 1, nl - bar - 1);
  m.smsId = std::move(rest[0]);
  m.expires = std::strtoll(rest[2].c_str(), nullptr, 10);
  // Written before entries knew their recipient: it matches a receipt from any address.
  m.recipient = rest.size() > 3 ? std::strtoull(rest[3].c_str(), nullptr, 10) : 0;
  return true;
}

// Rewrites only what is still there: a change must not bring back an entry that was removed
// meanwhile. ARGV[1] is the number of parts.
constexpr const char* kUpdateScript =
    "local n = tonumber(ARGV[1]) "
    "for i = 1, #KEYS do "
    "  local v = redis.call('HGET', KEYS[i], ARGV[2 + i]) "
    "  if v then redis.call('HSET', KEYS[i], ARGV[2 + i], ARGV[2] .. string.sub(v, n + 2)) end "
    "end "
    "return 0";
}  // namespace

RedisReceiptStore::RedisReceiptStore(RedisAddress address) : connection_(std::move(address)) {}

// For a connection that failed, where the reason lies with the connection; an error reply from the
// server is put into error_ by the method that read it.
bool RedisReceiptStore::Fail() {
  error_ = connection_.Error();
  return false;
}

bool RedisReceiptStore::Open() {
  error_.clear();
  if (!connection_.Connect()) return Fail();
  // The first driver to open the store makes its recipient key; every other one reads it.
  const std::string key = NewRecipientKey();
  // NX makes the SET do nothing when a key exists, and the GET behind it returns whichever key
  // won. Processes that open the store at once thus end with the same key, and the loser's new one
  // is dropped.
  connection_.Append({"SET", kRecipientKey, key, "NX"});
  connection_.Append({"GET", kRecipientKey});
  Reply set = connection_.NextReply();
  Reply got = set ? connection_.NextReply() : Reply();
  if (!set || !got) return Fail();
  // A SET that lost to an existing key answers nil, which is no error, so only the GET has to
  // bring a non-empty string.
  if (IsError(set.get()) || IsError(got.get()) || got->type != REDIS_REPLY_STRING || got->len == 0) {
    error_ = Describe() + " refused to give the receipt store's key " + kRecipientKey + ": " +
             ReplyText(IsError(set.get()) ? set.get() : got.get());
    return false;
  }
  recipientKey_.assign(got->str, got->len);
  return true;
}

// An error reply does not end the loop: the replies behind it must still be taken off the
// connection, and error_ keeps the first one's text. Only a missing reply returns at once.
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

// The operations go out as one pipeline, not as a transaction: when the server refuses one
// command, the others still take effect though the result is false. Each branch must raise sent by
// exactly the commands it appends.
bool RedisReceiptStore::Write(std::span<const StoreOp> ops) {
  error_.clear();
  if (!connection_.Connected()) return Fail();
  std::size_t sent = 0;
  for (const StoreOp& op : ops) {
    if (const auto* put = std::get_if<PutMessage>(&op)) {
      const StoredMessage& m = put->message;
      const std::string value = Value(m);
      const std::string expires = std::to_string(m.expires);
      // Every part's hash gets the same full value, so one lookup by any part's key gives the
      // states of all parts.
      for (std::size_t i = 0; i < m.parts.size(); ++i) {
        const std::string index = IndexKey(m.link, m.parts[i].key);
        connection_.Append({"HSET", index, Member(i, m.message), value});
        connection_.Append({"EXPIREAT", index, expires});
        sent += 2;
      }
    } else if (const auto* update = std::get_if<UpdateMessage>(&op)) {
      // Serves twice: as EVAL's number of keys and as the script's number of parts. The update
      // must therefore name every part's key, in part order, or the script would cut the old value
      // at the wrong place.
      const std::string n = std::to_string(update->keys.size());
      const std::string head = (update->transmittedReported ? "1" : "0") + update->states;
      std::vector<std::string> indexes, members;
      for (std::size_t i = 0; i < update->keys.size(); ++i) {
        indexes.push_back(IndexKey(update->link, update->keys[i]));
        members.push_back(Member(i, update->message));
      }
      // args only views the strings in indexes and members, so both are filled before it is built;
      // growing them afterwards could move the strings.
      std::vector<std::string_view> args = {"EVAL", kUpdateScript, n};
      args.insert(args.end(), indexes.begin(), indexes.end());
      // ARGV[1] is the count, ARGV[2] the new head and ARGV[2 + i] the field in KEYS[i]. For two
      // parts the script keeps the old value from character 4, the '|', and puts the three new
      // characters before it.
      args.emplace_back(n);
      args.emplace_back(head);
      args.insert(args.end(), members.begin(), members.end());
      connection_.Append(args);
      ++sent;
    } else if (const auto* remove = std::get_if<RemoveMessage>(&op)) {
      // The field is rebuilt from the key's position, so the keys must come in the order they were
      // put. Removing a field that is already gone is no error.
      for (std::size_t i = 0; i < remove->keys.size(); ++i) {
        connection_.Append({"HDEL", IndexKey(remove->link, remove->keys[i]), Member(i, remove->message)});
        ++sent;
      }
    } else {
      const auto& ack = std::get<AckReport>(op);
      const std::string inbox = RedisInboxKey(ack.owner);
      // Both are needed: XACK takes the entry off the group's pending list but leaves it in the
      // stream, and XDEL does the reverse.
      connection_.Append({"XACK", inbox, kRedisInboxGroup, ack.id});
      connection_.Append({"XDEL", inbox, ack.id});
      sent += 2;
    }
  }
  return Replies(sent, "store receipts");
}

bool RedisReceiptStore::Deliver(std::span<const InboxPut> puts) {
  error_.clear();
  if (!connection_.Connected()) return Fail();
  for (const InboxPut& put : puts) {
    const std::string inbox = RedisInboxKey(put.owner);
    const std::string expires = std::to_string(put.expires);
    // The stream lives while any of its reports may: no later than its last one's expiry
    // (with a margin for the sweep that counts it), never shorter.
    const std::string keep = std::to_string(put.expires + kInboxMargin);
    // The sweep script reads the fields x and l by these names: x decides whether the entry has
    // expired, l is the link it is counted under.
    connection_.Append({"XADD", inbox, "*", "r", put.report, "x", expires, "l", put.link});
    // GT alone would never set a first expiry, because Redis takes a key without one as living
    // forever; NX does that. If the stream is kept until 1600, a report with keep 1500 changes
    // nothing and one with 1800 extends it.
    connection_.Append({"EXPIREAT", inbox, keep, "NX"});
    connection_.Append({"EXPIREAT", inbox, keep, "GT"});
    // Known to the sweep that counts what its owner never came back for.
    connection_.Append({"ZADD", kInboxes, "GT", expires, put.owner});
  }
  // Four commands were appended for each report: XADD, two EXPIREAT and ZADD.
  return Replies(4 * puts.size(), "keep a delivery report for its owner");
}

// Works in three rounds: lists the owners, runs the script on each inbox, then adds up what the
// scripts removed. Each script call names a single key, so inboxes in different slots do not meet
// in one script.
bool RedisReceiptStore::SweepInboxes(std::int64_t now) {
  error_.clear();
  if (!connection_.Connected()) return Fail();
  Reply owners = connection_.Command({"ZRANGE", kInboxes, "0", "-1"});
  if (!owners) return Fail();
  if (IsError(owners.get()) || owners->type != REDIS_REPLY_ARRAY) {
    error_ = Describe() + " refused to list the inboxes: " + ReplyText(owners.get());
    return false;
  }
  const std::string at = std::to_string(now);
  for (std::size_t i = 0; i < owners->elements; ++i) {
    connection_.Append(
        {"EVAL", kSweepInboxScript, "1", RedisInboxKey(ReplyText(owners->element[i])), at, kRedisInboxGroup});
  }
  // Several owners may have lost reports of the same link: 2 in one inbox and 3 in another become
  // a single INCRBY of 5.
  std::map<std::string, long long> expired;
  bool ok = true;
  for (std::size_t i = 0; i < owners->elements; ++i) {
    Reply counts = connection_.NextReply();
    if (!counts) return Fail();
    // One refused inbox does not stop the sweep: the scripts for the others have already removed
    // their entries, which still have to be counted.
    if (IsError(counts.get()) || counts->type != REDIS_REPLY_ARRAY) {
      if (ok) error_ = Describe() + " refused to sweep an inbox: " + ReplyText(counts.get());
      ok = false;
      continue;
    }
    for (std::size_t e = 0; e + 1 < counts->elements; e += 2) {
      expired[ReplyText(counts->element[e])] += counts->element[e + 1]->integer;
    }
  }
  for (const auto& [link, n] : expired) connection_.Append({"INCRBY", ExpiredKey(link), std::to_string(n)});
  // An owner whose last report expired has nothing left to sweep; a report written meanwhile
  // raised its score past now.
  connection_.Append({"ZREMRANGEBYSCORE", kInboxes, "-inf", at});
  // Replies stands before ok on purpose: the other way round, an inbox refused earlier would skip
  // the call and leave these replies on the connection. The extra one belongs to ZREMRANGEBYSCORE.
  return Replies(expired.size() + 1, "count the reports that expired unread") && ok;
}

bool RedisReceiptStore::ExpiredReports(const std::string& link, std::uint64_t& count) {
  error_.clear();
  count = 0;
  if (!connection_.Connected()) return Fail();
  Reply reply = connection_.Command({"GET", ExpiredKey(link)});
  if (!reply) return Fail();
  if (IsError(reply.get())) {
    error_ = Describe() + " refused to give the count of reports that expired unread: " + ReplyText(reply.get());
    return false;
  }
  // A link without expired reports has no key; the reply is then nil and count stays 0, which is a
  // success.
  if (reply->type == REDIS_REPLY_STRING) count = std::strtoull(ReplyText(reply.get()).c_str(), nullptr, 10);
  return true;
}

// The source gets the address, not this connection, so its reads cannot mix with the replies
// awaited here. The caller owns it.
std::unique_ptr<InboxSource> RedisReceiptStore::OpenInboxSource() const {
  return std::make_unique<RedisInboxSource>(connection_.Address());
}

// A FindMany with a single lookup; found is replaced only on success.
bool RedisReceiptStore::Find(const std::string& link, std::span<const std::string> keys, std::vector<Found>& found) {
  std::vector<std::vector<Found>> all;
  const Lookup lookup{&link, keys};
  if (!FindMany(std::span<const Lookup>(&lookup, 1), all)) return false;
  found = std::move(all[0]);
  return true;
}

// Sends one HGETALL per key over all lookups, then walks lookups and keys in the same order, which
// is all that ties a reply to its key. found gets one list per lookup, empty where nothing
// matched.
bool RedisReceiptStore::FindMany(std::span<const Lookup> lookups, std::vector<std::vector<Found>>& found) {
  found.assign(lookups.size(), {});
  error_.clear();
  if (!connection_.Connected()) return Fail();
  for (const Lookup& lookup : lookups) {
    for (const std::string& key : lookup.keys) connection_.Append({"HGETALL", IndexKey(*lookup.link, key)});
  }
  for (std::size_t l = 0; l < lookups.size(); ++l) {
    const std::string& link = *lookups[l].link;
    for (std::size_t k = 0; k < lookups[l].keys.size(); ++k) {
      Reply reply = connection_.NextReply();
      if (!reply) return Fail();
      if (reply->type != REDIS_REPLY_ARRAY) continue;
      for (std::size_t e = 0; e + 1 < reply->elements; e += 2) {
        const std::string member = ReplyText(reply->element[e]);
        const auto colon = member.find(':');
        // One to three characters before the colon allow parts 0 to 999, so the sum below cannot
        // overflow on digits.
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
        found[l].push_back(std::move(f));
      }
    }
  }
  return true;
}

}  // namespace tavro::driver::store
