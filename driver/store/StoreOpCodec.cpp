/*
 * Turns store changes into bytes and back. Each change is a kind byte followed by its fields in a
 * fixed order, with no length of its own, so the encoders and DecodeOps must agree on every field.
 * Texts and lists carry a 4-byte count in front, and numbers are copied as they lie in memory, so
 * both sides need the same byte order. The encoders append to out, which lets changes stand back
 * to back; DecodeOps reads them until the bytes end, then drops the updates that later changes in
 * the same bytes supersede.
 */
#include "driver/store/StoreOpCodec.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace tavro::driver::store {
namespace {

// The byte that opens a change and tells DecodeOps which fields follow.
enum : char { kPut = 'P', kUpdate = 'U', kRemove = 'R', kAck = 'A' };

// Writes into room made once for the whole change: the I/O thread encodes one or two changes
// per message, and growing the buffer field by field costs more than the copying.
class Writer {
 public:
  // Appends after what out already holds. size must be exactly what the calls after it write: they
  // check no bounds, and room left over would stay in out as zero bytes that the reader takes for
  // data.
  Writer(std::string& out, std::size_t size) : out_(out), at_(out.size()) { out.resize(at_ + size); }
  void Byte(char c) { out_[at_++] = c; }
  void Raw(const void* p, std::size_t n) {
    // An empty view may have a null data pointer, which memcpy must not get even for 0 bytes.
    if (n != 0) std::memcpy(out_.data() + at_, p, n);
    at_ += n;
  }
  void U32(std::uint32_t v) { Raw(&v, 4); }
  void Text(std::string_view s) {
    U32(static_cast<std::uint32_t>(s.size()));
    Raw(s.data(), s.size());
  }
  void Parts(std::span<const PartText> parts, bool ids) {
    U32(static_cast<std::uint32_t>(parts.size()));
    for (const PartText& p : parts) {
      if (ids) Text(p.id);
      Text(p.key);
      // The state goes out as a digit; the reader accepts '0' to '3' only.
      Byte(static_cast<char>('0' + static_cast<int>(p.state)));
    }
  }

 private:
  std::string& out_;
  std::size_t at_;
};

std::size_t TextSize(std::string_view s) { return 4 + s.size(); }

// Must count what Writer::Parts writes. One part with id "ab" and key "k" takes 4 + (4 + 2) + (4 +
// 1) + 1 = 16 bytes, or 10 without ids.
std::size_t PartsSize(std::span<const PartText> parts, bool ids) {
  std::size_t size = 4;
  for (const PartText& p : parts) size += (ids ? TextSize(p.id) : 0) + TextSize(p.key) + 1;
  return size;
}

// Takes fields off the front of a view it does not own. Each read returns false when too few bytes
// are left; a compound read may by then have consumed some, so the caller must give up on the
// rest.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool Empty() const { return in_.empty(); }
  bool Byte(char& c) {
    if (in_.empty()) return false;
    c = in_.front();
    in_.remove_prefix(1);
    return true;
  }
  bool Raw(void* out, std::size_t n) {
    if (in_.size() < n) return false;
    std::memcpy(out, in_.data(), n);
    in_.remove_prefix(n);
    return true;
  }
  bool Count(std::uint32_t& n) { return Raw(&n, 4); }
  bool Text(std::string& s) {
    std::uint32_t n = 0;
    if (!Count(n) || in_.size() < n) return false;
    s.assign(in_.substr(0, n));
    in_.remove_prefix(n);
    return true;
  }
  // Only the keys and states: updates and removals carry no ids.
  bool Keys(std::vector<std::string>& keys, std::string& states) {
    std::uint32_t n = 0;
    // Each entry takes at least 5 bytes, so a count above the bytes left cannot be true. Refusing
    // it here keeps a damaged count from making resize ask for a huge amount of memory.
    if (!Count(n) || n > in_.size()) return false;
    keys.resize(n);
    states.clear();
    for (std::string& key : keys) {
      char state = 0;
      if (!Text(key) || !Byte(state) || state < '0' || state > '3') return false;
      states.push_back(state);
    }
    return true;
  }
  bool Parts(std::vector<StoredPart>& parts, bool ids) {
    std::uint32_t n = 0;
    if (!Count(n) || n > in_.size()) return false;
    parts.resize(n);
    for (StoredPart& p : parts) {
      char state = 0;
      if ((ids && !Text(p.id)) || !Text(p.key) || !Byte(state) || state < '0' || state > '3') return false;
      p.state = static_cast<PartState>(state - '0');
    }
    return true;
  }

 private:
  std::string_view in_;
};

// The change at ops[used], of kind T: the one there if it is one (its strings' room used
// again), else a new one.
template <typename T>
T& Slot(std::vector<StoreOp>& ops, std::size_t& used) {
  // used must not exceed ops.size(). The returned reference holds only until the next call, which
  // may grow the vector. A slot used again still has its old values, so the caller must set every
  // field.
  if (used == ops.size()) ops.emplace_back(std::in_place_type<T>);
  StoreOp& op = ops[used++];
  if (!std::holds_alternative<T>(op)) op.emplace<T>();
  return std::get<T>(op);
}

}  // namespace

void EncodePut(std::string& out, std::string_view message, std::string_view link, std::string_view smsId,
               std::string_view owner, std::span<const PartText> parts, bool transmitted, std::int64_t expires,
               std::string_view number) {
  // The sum follows the writes below term by term: kind, four texts, parts, flag, 8 bytes of
  // expiry, number. A field added to one must be added to the other and to DecodeOps.
  Writer w(out, 1 + TextSize(message) + TextSize(link) + TextSize(smsId) + TextSize(owner) + PartsSize(parts, true) +
                    1 + 8 + TextSize(number));
  w.Byte(kPut);
  w.Text(message);
  w.Text(link);
  w.Text(smsId);
  w.Text(owner);
  w.Parts(parts, true);
  w.Byte(transmitted ? '1' : '0');
  w.Raw(&expires, 8);
  w.Text(number);
}

void EncodeUpdate(std::string& out, std::string_view message, std::string_view link, std::span<const PartText> parts,
                  bool transmitted) {
  Writer w(out, 1 + TextSize(message) + TextSize(link) + PartsSize(parts, false) + 1);
  w.Byte(kUpdate);
  w.Text(message);
  w.Text(link);
  w.Parts(parts, false);
  w.Byte(transmitted ? '1' : '0');
}

void EncodeAck(std::string& out, std::string_view owner, std::string_view id) {
  Writer w(out, 1 + TextSize(owner) + TextSize(id));
  w.Byte(kAck);
  w.Text(owner);
  w.Text(id);
}

void EncodeRemove(std::string& out, std::string_view message, std::string_view link, std::span<const PartText> parts) {
  Writer w(out, 1 + TextSize(message) + TextSize(link) + PartsSize(parts, false));
  w.Byte(kRemove);
  w.Text(message);
  w.Text(link);
  w.Parts(parts, false);
}

// Goes through the same encoders as the direct calls, so the bytes have one format whichever way a
// change arrives.
void EncodeOp(std::string& out, const StoreOp& op) {
  auto texts = [](const std::vector<StoredPart>& parts) {
    std::vector<PartText> t;
    for (const StoredPart& p : parts) t.push_back({p.id, p.key, p.state});
    return t;
  };
  auto keyed = [](const std::vector<std::string>& keys, std::string_view states) {
    std::vector<PartText> t;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // A key without a state, or with one outside '0' to '3', gets '0', so that the reader
      // accepts the list. Removals pass no states at all; DecodeOps reads their digits and drops
      // them.
      const char c = i < states.size() ? states[i] : '0';
      t.push_back({{}, keys[i], static_cast<PartState>(c >= '0' && c <= '3' ? c - '0' : 0)});
    }
    return t;
  };
  if (const auto* put = std::get_if<PutMessage>(&op)) {
    const StoredMessage& m = put->message;
    EncodePut(out, m.message, m.link, m.smsId, m.owner, texts(m.parts), m.transmittedReported, m.expires, put->number);
  } else if (const auto* update = std::get_if<UpdateMessage>(&op)) {
    EncodeUpdate(out, update->message, update->link, keyed(update->keys, update->states), update->transmittedReported);
  } else if (const auto* remove = std::get_if<RemoveMessage>(&op)) {
    EncodeRemove(out, remove->message, remove->link, keyed(remove->keys, {}));
  } else {
    const auto& ack = std::get<AckReport>(op);
    EncodeAck(out, ack.owner, ack.id);
  }
}

bool DecodeOps(std::string_view bytes, std::vector<StoreOp>& ops) {
  // Starting at the end means no existing element is overwritten; the resize then cuts off the
  // slots that the dropped updates freed.
  std::size_t used = ops.size();
  const bool read = DecodeOps(bytes, ops, used);
  ops.resize(used);
  return read;
}

// Elements before used are live and kept; those from used on are only room to fill again. On
// false, used covers the changes read whole before the bad one, with no superseded updates
// dropped.
bool DecodeOps(std::string_view bytes, std::vector<StoreOp>& ops, std::size_t& used) {
  const std::size_t first = used;
  Reader r(bytes);
  bool updates = false;
  while (!r.Empty()) {
    char kind = 0, tx = 0;
    r.Byte(kind);
    if (kind == kPut) {
      PutMessage& put = Slot<PutMessage>(ops, used);
      StoredMessage& m = put.message;
      // The bytes carry no recipient, and a slot used again may hold an old one.
      m.recipient = 0;
      if (!r.Text(m.message) || !r.Text(m.link) || !r.Text(m.smsId) || !r.Text(m.owner) || !r.Parts(m.parts, true) ||
          !r.Byte(tx) || !r.Raw(&m.expires, 8) || !r.Text(put.number)) {
        // Gives back the slot that was only partly filled.
        --used;
        return false;
      }
      m.transmittedReported = tx == '1';
    } else if (kind == kUpdate) {
      UpdateMessage& u = Slot<UpdateMessage>(ops, used);
      if (!r.Text(u.message) || !r.Text(u.link) || !r.Keys(u.keys, u.states) || !r.Byte(tx)) {
        --used;
        return false;
      }
      u.transmittedReported = tx == '1';
      updates = true;
    } else if (kind == kRemove) {
      RemoveMessage& m = Slot<RemoveMessage>(ops, used);
      std::string states;
      if (!r.Text(m.message) || !r.Text(m.link) || !r.Keys(m.keys, states)) {
        --used;
        return false;
      }
    } else if (kind == kAck) {
      AckReport& a = Slot<AckReport>(ops, used);
      if (!r.Text(a.owner) || !r.Text(a.id)) {
        --used;
        return false;
      }
    } else {
      // No slot was taken for an unknown kind, so used is already right. Without a length to skip
      // by, reading cannot go on.
      return false;
    }
  }
  if (!updates) return true;  // only an update can be superseded
  // Updates that a later change of the same entry supersedes go: the last word counts.
  std::unordered_map<std::string_view, std::size_t> last;
  // Maps a message to its latest update or removal. The keys view strings inside ops, which must
  // not grow during this loop. For U, U, R of one message, each update is blanked when the next
  // change comes, and only R stays.
  for (std::size_t i = first; i < used; ++i) {
    if (const auto* put = std::get_if<PutMessage>(&ops[i])) {
      // A put starts the entry anew: an update before it is not superseded by one after it.
      last.erase(put->message.message);
      continue;
    }
    if (std::holds_alternative<AckReport>(ops[i])) continue;
    const std::string& key = std::holds_alternative<UpdateMessage>(ops[i]) ? std::get<UpdateMessage>(ops[i]).message
                                                                           : std::get<RemoveMessage>(ops[i]).message;
    if (auto it = last.find(key); it != last.end()) {
      const std::size_t earlier = it->second;
      last.erase(it);  // before the earlier change, whose text the key views, goes
      // Only updates give way; an earlier removal stays.
      if (std::holds_alternative<UpdateMessage>(ops[earlier]))
        ops[earlier] = RemoveMessage{};  // a no-op, dropped below
    }
    // The old pair was erased, so this key views the text of ops[i], which is still there.
    last.emplace(key, i);
  }
  // Only what this call added: ops may hold earlier batches of the same transaction.
  const auto end = std::remove_if(ops.begin() + static_cast<std::ptrdiff_t>(first),
                                  ops.begin() + static_cast<std::ptrdiff_t>(used), [](const StoreOp& op) {
                                    const auto* remove = std::get_if<RemoveMessage>(&op);
                                    return remove != nullptr && remove->message.empty();
                                  });
  // The kept changes have moved down in their order. ops keeps its size, and the slots past used
  // serve the next call.
  used = static_cast<std::size_t>(end - ops.begin());
  return true;
}

}  // namespace tavro::driver::store
