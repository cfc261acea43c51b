#include "driver/ReceiptTracker.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "driver/UnitText.h"
#include "smpp/Receipt.h"

namespace tavro::driver {
namespace {

// Ended entries' handles allowed beyond twice the live ones before they are passed over: a
// thousand sessions each keep this many at most behind an entry that still waits.
constexpr std::size_t kOrderSlack = 64;

// What a receipt's state means for the reports: Transmitted can raise '1', Delivered counts
// towards '0', Failed leads to '2', and None changes nothing.
enum class Kind { Transmitted, Delivered, Failed, None };

Kind KindOf(std::uint8_t messageState) {
  switch (messageState) {
    case smpp::state::Enroute:
    case smpp::state::Accepted:
      return Kind::Transmitted;
    case smpp::state::Delivered:
      return Kind::Delivered;
    case smpp::state::Expired:
    case smpp::state::Deleted:
    case smpp::state::Undeliverable:
    case smpp::state::Rejected:
      return Kind::Failed;
    default:
      return Kind::None;
  }
}

// What a notice may show of an id the SMSC wrote: printable ASCII, not too much of it.
std::string Printable(std::string_view id) {
  constexpr std::size_t kMax = 64;
  std::string out;
  // Bytes above 0x7f become '?' whether char is signed or not: as negative values they fail the
  // first test, as positive ones the second.
  for (char c : id.substr(0, kMax)) out.push_back(c >= 0x20 && c < 0x7f ? c : '?');
  if (id.size() > kMax) out += "...";
  return out;
}

void ToStderr(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace

ReceiptTracker::ReceiptTracker(Limits limits, NoticeSink notice)
    : limits_(limits), notice_(notice ? std::move(notice) : NoticeSink(ToStderr)) {}

ReceiptTracker::Entry* ReceiptTracker::Lookup(Handle handle) {
  return const_cast<Entry*>(static_cast<const ReceiptTracker*>(this)->Lookup(handle));
}

// Null for handle 0, for a slot out of range, and for a handle whose entry was removed, even when
// its slot is in use again, because the generation then differs.
const ReceiptTracker::Entry* ReceiptTracker::Lookup(Handle handle) const {
  const std::uint64_t slot = (handle & 0xffffffffu) - 1;
  if (handle == 0 || slot >= entries_.size()) return nullptr;
  const Entry& e = entries_[slot];
  return e.live && e.generation == (handle >> 32) ? &e : nullptr;
}

// The generation is in the upper 32 bits and the slot plus one in the lower: slot 4 in generation
// 3 gives 0x0000000300000005. The plus one keeps a valid handle from being 0.
ReceiptTracker::Handle ReceiptTracker::HandleOf(std::uint32_t slot) const {
  return (static_cast<Handle>(entries_[slot].generation) << 32) | (static_cast<Handle>(slot) + 1);
}

std::uint32_t ReceiptTracker::NewEntry(std::string callbackId, std::size_t parts, Clock::time_point now,
                                       std::uint64_t recipient) {
  std::uint32_t slot;
  if (!freeSlots_.empty()) {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    slot = static_cast<std::uint32_t>(entries_.size());
    entries_.emplace_back();
  }
  Entry& e = entries_[slot];
  ++e.generation;
  e.live = true;
  e.callbackId = std::move(callbackId);
  e.parts.resize(parts);
  for (Part& part : e.parts) {
    part.id.clear();
    part.state = PartState::None;
  }
  e.delivered = 0;
  e.sawEnroute = e.failed = e.transmittedReported = e.ready = false;
  e.storeTag = 0;
  e.recipient = recipient;
  e.serial = ++submits_;
  ++live_;
  const Handle h = HandleOf(slot);
  // The handles of ended entries are passed over when they reach the front (Expire), but an
  // old entry still waiting there, or a high rate between two sweeps, would let them pile up
  // behind it, 16 bytes a message for up to a day: they go once they outnumber the live ones.
  if (order_.size() > 2 * live_ + kOrderSlack) {
    std::erase_if(order_, [this](const auto& remembered) { return Lookup(remembered.first) == nullptr; });
  }
  order_.emplace_back(h, now);
  while (live_ > limits_.maxTracked && !order_.empty()) {
    const Handle oldest = order_.front().first;
    order_.pop_front();
    if (oldest != h && Lookup(oldest) != nullptr) {
      Remove(static_cast<std::uint32_t>((oldest & 0xffffffffu) - 1), false);
    }
  }
  return slot;
}

ReceiptTracker::Handle ReceiptTracker::Open(std::string callbackId, std::size_t parts, Clock::time_point now,
                                            std::uint64_t recipient) {
  return HandleOf(NewEntry(std::move(callbackId), parts, now, recipient));
}

ReceiptTracker::Handle ReceiptTracker::Adopt(std::string callbackId, const std::vector<store::StoredPart>& parts,
                                             bool transmittedReported, Clock::time_point now, std::uint64_t recipient) {
  const std::uint32_t slot = NewEntry(std::move(callbackId), parts.size(), now, recipient);
  Entry& e = entries_[slot];
  e.ready = true;
  e.transmittedReported = e.sawEnroute = transmittedReported;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    Part& part = e.parts[i];
    part.state = parts[i].state;
    if (part.state == PartState::Delivered) ++e.delivered;
    if (part.state == PartState::Failed) e.failed = true;
    smpp::NormaliseMessageId(parts[i].id, part.id);
    if (part.id.empty()) continue;
    part.hash = IdHash(part.id);
    byId_.Insert(part.hash, Target{slot, static_cast<std::uint32_t>(i)});
  }
  return HandleOf(slot);
}

bool ReceiptTracker::IsLive(Handle handle) const { return Lookup(handle) != nullptr; }

// Points into the entry itself, so it is not to be kept across calls that open or remove messages.
const std::vector<ReceiptTracker::Part>* ReceiptTracker::Parts(Handle handle) const {
  const Entry* e = Lookup(handle);
  return e != nullptr ? &e->parts : nullptr;
}

bool ReceiptTracker::TransmittedReported(Handle handle) const {
  const Entry* e = Lookup(handle);
  return e != nullptr && e->transmittedReported;
}

const std::string* ReceiptTracker::CallbackId(Handle handle) const {
  const Entry* e = Lookup(handle);
  return e != nullptr ? &e->callbackId : nullptr;
}

std::uint64_t ReceiptTracker::Recipient(Handle handle) const {
  const Entry* e = Lookup(handle);
  return e != nullptr ? e->recipient : 0;
}

// A tag other than 0 is what makes the listener hear of this entry; 0 stops that.
void ReceiptTracker::MarkStored(Handle handle, std::uint32_t tag) {
  if (Entry* e = Lookup(handle)) e->storeTag = tag;
}

// For a receipt whose message and part are already known, without a search by id. An empty result
// can mean a dead handle, a part out of range, or simply nothing to report.
std::optional<ReceiptTracker::Report> ReceiptTracker::ApplyTo(Handle handle, std::size_t part,
                                                              std::uint8_t messageState) {
  Entry* e = Lookup(handle);
  if (e == nullptr || part >= e->parts.size()) return std::nullopt;
  return Apply(static_cast<std::uint32_t>((handle & 0xffffffffu) - 1), part, messageState);
}

void ReceiptTracker::AddPart(Handle handle, std::size_t index, std::string_view messageId, Clock::time_point) {
  Entry* entry = Lookup(handle);
  if (entry == nullptr || index >= entry->parts.size()) return;
  const auto slot = static_cast<std::uint32_t>((handle & 0xffffffffu) - 1);
  Part& part = entry->parts[index];
  if (!part.id.empty()) Unindex(slot, index);  // answered twice: the later id counts
  smpp::NormaliseMessageId(messageId, part.id);
  if (part.id.empty()) return;  // no id: nothing can be correlated
  part.hash = IdHash(part.id);
  byId_.Insert(part.hash, Target{slot, static_cast<std::uint32_t>(index)});
  if (!submitsHex_) submitsHex_ = part.id.find_first_of("abcdef") != std::string::npos;
  if (heldCount_ == 0) return;
  for (const std::uint8_t state : TakeHeld(messageId, entry->recipient)) {
    if (Lookup(handle) != nullptr) Apply(slot, index, state);  // not ready yet: reported by Ready
  }
}

std::vector<std::uint8_t> ReceiptTracker::TakeHeld(std::string_view messageId, std::uint64_t recipient) {
  std::vector<std::uint8_t> states;
  if (heldCount_ == 0) return states;
  // Held receipts are indexed as they were written, so this id is looked up under each of its
  // readings; a receipt held under both of its ids is found once.
  const smpp::MessageIdKeySet keys(messageId);
  std::vector<std::uint64_t> serials;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    heldById_.ForEach(IdHash(keys[k]), [&](HeldRef ref) {
      const std::uint64_t serial = ref / kSources;
      const Held& held = held_[serial - held_.front().serial];
      const smpp::MessageIdKeySet& heldKeys = held.keys[ref % kSources];
      const bool sameRecipient = held.recipient == 0 || recipient == 0 || held.recipient == recipient;
      if (!held.used && heldKeys[0] == keys[k] && sameRecipient) serials.push_back(serial);
    });
  }
  std::sort(serials.begin(), serials.end());
  serials.erase(std::unique(serials.begin(), serials.end()), serials.end());
  for (const std::uint64_t serial : serials) {
    Held& held = held_[serial - held_.front().serial];
    Unhold(held);
    states.push_back(held.state);
    if (listener_ != nullptr) listener_->HeldEnded(serial, Listener::HeldEnd::Applied);
  }
  return states;
}

// One call can give two reports: a two-part message that saw an enroute receipt and then both
// deliveries yields '1' and then '0'.
std::vector<ReceiptTracker::Report> ReceiptTracker::Ready(Handle handle) {
  std::vector<Report> reports;
  Entry* entry = Lookup(handle);
  if (entry == nullptr) return reports;
  entry->ready = true;
  if (entry->sawEnroute && !entry->transmittedReported) {
    entry->transmittedReported = true;
    reports.push_back({entry->callbackId, '1'});
  }
  const auto slot = static_cast<std::uint32_t>((handle & 0xffffffffu) - 1);
  // Tested before the delivered count, so one failed part decides the message whatever the others
  // did.
  if (entry->failed) {
    reports.push_back({entry->callbackId, '2'});
    Remove(slot);
  } else if (entry->delivered == entry->parts.size()) {
    reports.push_back({entry->callbackId, '0'});
    Remove(slot);
  } else if (!reports.empty() && entry->storeTag != 0 && listener_ != nullptr) {
    listener_->Changed(handle, entry->storeTag, entry->parts, true);  // "1" told: not again
  }
  return reports;
}

void ReceiptTracker::Drop(Handle handle) {
  if (Lookup(handle) != nullptr) Remove(static_cast<std::uint32_t>((handle & 0xffffffffu) - 1));
}

// The callers make sure that slot is live and part is in range. At most one report results, and a
// final one removes the entry.
std::optional<ReceiptTracker::Report> ReceiptTracker::Apply(std::uint32_t slot, std::size_t part,
                                                            std::uint8_t messageState) {
  Entry& entry = entries_[slot];
  const Handle handle = HandleOf(slot);
  auto changed = [&] {
    if (entry.storeTag != 0 && listener_ != nullptr) {
      listener_->Changed(handle, entry.storeTag, entry.parts, entry.transmittedReported);
    }
  };
  switch (KindOf(messageState)) {
    case Kind::Transmitted:
      // Only what the reports depend on is worth telling the listener: "1" once told.
      if (entry.parts[part].state == PartState::None) entry.parts[part].state = PartState::Enroute;
      entry.sawEnroute = true;
      if (entry.ready && !entry.transmittedReported) {
        entry.transmittedReported = true;
        changed();
        return Report{entry.callbackId, '1'};
      }
      return std::nullopt;
    case Kind::Delivered: {
      PartState& state = entry.parts[part].state;
      // A repeated receipt must not count twice: in a two-part message, part 0 delivered twice
      // leaves delivered at 1, and '0' still waits for part 1.
      const bool counts = state == PartState::None || state == PartState::Enroute;
      if (counts) {
        state = PartState::Delivered;
        ++entry.delivered;
      }
      if (entry.ready && !entry.failed && entry.delivered == entry.parts.size()) {
        // The callback id is copied out before Remove gives the slot up for reuse.
        Report r{entry.callbackId, '0'};
        Remove(slot);
        return r;
      }
      if (counts) changed();
      return std::nullopt;
    }
    case Kind::Failed:
      // A part already counted as delivered stays in the count; that does not matter, as failed is
      // looked at first.
      entry.parts[part].state = PartState::Failed;
      entry.failed = true;
      // A ready message fails with its first failed part. Remove takes the other parts out of the
      // index too, so their later receipts no longer match it.
      if (entry.ready) {
        Report r{entry.callbackId, '2'};
        Remove(slot);
        return r;
      }
      changed();
      return std::nullopt;
    case Kind::None:
      break;
  }
  return std::nullopt;
}

std::optional<ReceiptTracker::Report> ReceiptTracker::OnReceipt(Ids ids, std::uint8_t messageState, bool heldAllowed,
                                                                Clock::time_point now, std::uint64_t recipient) {
  Outcome outcome = TryReceipt(ids, messageState, recipient);
  if (!outcome.matched) Unmatched(ids, messageState, heldAllowed, now, recipient);
  return std::move(outcome.report);
}

ReceiptTracker::Outcome ReceiptTracker::TryReceipt(Ids ids, std::uint8_t messageState, std::uint64_t recipient) {
  // The TLV first, as the SMSC means it to be read; the text only when the TLV finds nothing.
  std::optional<Target> target;
  if (!ids.tlv.empty()) {
    const smpp::MessageIdKeySet tlvKeys(ids.tlv);
    if (!tlvKeys.empty()) target = Find(tlvKeys, kTlv, recipient);
  }
  if (!target && !ids.text.empty()) {
    const smpp::MessageIdKeySet textKeys(ids.text);
    if (!textKeys.empty()) target = Find(textKeys, kText, recipient);
  }
  if (!target) return {};
  return {true, Apply(target->slot, target->part, messageState)};
}

std::uint64_t ReceiptTracker::Unmatched(Ids ids, std::uint8_t messageState, bool heldAllowed, Clock::time_point now,
                                        std::uint64_t recipient) {
  const smpp::MessageIdKeySet tlvKeys(ids.tlv);
  const smpp::MessageIdKeySet textKeys(ids.text);
  const bool anyKeys = !tlvKeys.empty() || !textKeys.empty();
  if (!heldAllowed || limits_.maxHeld == 0 || !anyKeys || KindOf(messageState) == Kind::None) {
    CountDropped(ids.tlv.empty() ? ids.text : ids.tlv, now);
    return 0;
  }
  while (heldCount_ >= limits_.maxHeld && !held_.empty()) {
    if (!held_.front().used) Discard(held_.front(), now, Listener::HeldEnd::Displaced);
    held_.pop_front();
  }
  Held& held = held_.emplace_back(Held{++heldSerial_, {tlvKeys, textKeys}, messageState, now, recipient});
  for (std::uint8_t source = 0; source < kSources; ++source) {
    if (!held.keys[source].empty()) heldById_.Insert(IdHash(held.keys[source][0]), held.serial * kSources + source);
  }
  ++heldCount_;
  return held.serial;
}

bool ReceiptTracker::IsHeld(std::uint64_t serial) const {
  if (held_.empty() || serial < held_.front().serial || serial > held_.back().serial) return false;
  return !held_[serial - held_.front().serial].used;
}

// Lets go of a held receipt without counting it as dropped, unlike Discard. False when it was
// already used or has left held_.
bool ReceiptTracker::Release(std::uint64_t serial) {
  if (held_.empty() || serial < held_.front().serial || serial > held_.back().serial) return false;
  Held& held = held_[serial - held_.front().serial];
  if (held.used) return false;
  Unhold(held);
  return true;
}

void ReceiptTracker::Expire(Clock::time_point now) {
  while (!held_.empty() && (held_.front().used || now - held_.front().at >= limits_.hold)) {
    if (!held_.front().used) Discard(held_.front(), now, Listener::HeldEnd::RanOut);
    held_.pop_front();
  }
  while (!order_.empty()) {
    const auto [handle, at] = order_.front();
    if (Lookup(handle) == nullptr) {
      order_.pop_front();
    } else if (now - at >= limits_.maxAge || live_ > limits_.maxTracked) {
      order_.pop_front();
      Remove(static_cast<std::uint32_t>((handle & 0xffffffffu) - 1), false);
    } else {
      break;
    }
  }
  byId_.ShrinkIfSparse();
  heldById_.ShrinkIfSparse();
  if (droppedUntold_ > 0 && now - *lastNotice_ >= limits_.noticeInterval) Tell(now);
}

// The first receipt not yet used is the oldest, so its expiry is the earliest.
std::optional<ReceiptTracker::Clock::time_point> ReceiptTracker::NextHeldExpiry() const {
  for (const Held& held : held_) {
    if (!held.used) return held.at + limits_.hold;
  }
  return std::nullopt;
}

void ReceiptTracker::Remove(std::uint32_t slot, bool finished) {
  Entry& entry = entries_[slot];
  if (finished && entry.storeTag != 0 && listener_ != nullptr)
    listener_->Finished(HandleOf(slot), entry.storeTag, entry.parts);
  for (std::size_t part = 0; part < entry.parts.size(); ++part) {
    if (!entry.parts[part].id.empty()) Unindex(slot, part);
  }
  entry.live = false;
  --live_;
  freeSlots_.push_back(slot);
  // Receipts mostly come in the order of the submits: the ended entries at the front go now,
  // not at the next sweep, so that the age order holds about the entries still waiting.
  while (!order_.empty() && Lookup(order_.front().first) == nullptr) order_.pop_front();
}

// An id that is not empty means the part is in byId_; clearing it here keeps that true and
// prevents a second erase.
void ReceiptTracker::Unindex(std::uint32_t slot, std::size_t part) {
  Part& p = entries_[slot].parts[part];
  byId_.Erase(p.hash, Target{slot, static_cast<std::uint32_t>(part)});
  p.id.clear();
}

std::optional<ReceiptTracker::Target> ReceiptTracker::Find(const smpp::MessageIdKeySet& receiptKeys, Source source,
                                                           std::uint64_t recipient) {
  const smpp::MessageIdBase stated = source == kTlv ? limits_.tlvBase : limits_.textBase;
  if (stated != smpp::MessageIdBase::Auto) return FindInBase(receiptKeys[0], stated, recipient);
  // The messages under the reading as written (same) and under the other base (other), each
  // summed up as its newest. A part is indexed once and a receipt's readings differ, so no part
  // is counted twice.
  struct Best {
    std::size_t count = 0;
    Target target{};
    std::uint64_t serial = 0;
  };
  Best same, other;
  for (std::size_t r = 0; r < receiptKeys.size(); ++r) {
    const std::string_view key = receiptKeys[r];
    Best& best = r == 0 ? same : other;
    byId_.ForEach(IdHash(key), [&](Target t) {
      const Entry& e = entries_[t.slot];
      if (e.parts[t.part].id != key) return;  // another id with the same hash
      // The SMSC gave this id to a message for another number: not this receipt's.
      if (recipient != 0 && e.recipient != 0 && e.recipient != recipient) return;
      ++best.count;
      if (e.serial > best.serial) {
        best.serial = e.serial;
        best.target = t;
      }
    });
  }
  if (same.count == 0 && other.count == 0) return std::nullopt;
  BaseVotes& votes = votes_[source];
  if (same.count == 0 || other.count == 0) {
    // Found under one reading only: that message, and what the source writes. An id whose
    // digits read the same in both bases ("7") says nothing about the base.
    const bool isOther = same.count == 0;
    if (receiptKeys.size() >= 2) {
      ++(isOther ? votes.other : votes.same);
      votes.lastOther = isOther;
    }
    return isOther ? other.target : same.target;
  }
  // Readings name different messages: the base this source has shown decides (on a tie, what
  // it showed last), and until it has shown one, the id as written.
  const bool shownOther = votes.other > votes.same || (votes.other == votes.same && votes.other > 0 && votes.lastOther);
  return shownOther ? other.target : same.target;
}

std::optional<ReceiptTracker::Target> ReceiptTracker::FindExactly(std::string_view key, std::uint64_t recipient) const {
  // Of the messages to the receipt's recipient (any, without one), the newest submit.
  std::optional<Target> found;
  std::uint64_t serial = 0;
  byId_.ForEach(IdHash(key), [&](Target t) {
    const Entry& e = entries_[t.slot];
    if (e.parts[t.part].id != key) return;
    if (recipient != 0 && e.recipient != 0 && e.recipient != recipient) return;
    if (!found || e.serial > serial) {
      found = t;
      serial = e.serial;
    }
  });
  return found;
}

std::optional<ReceiptTracker::Target> ReceiptTracker::FindInBase(std::string_view id, smpp::MessageIdBase base,
                                                                 std::uint64_t recipient) {
  // id is normalised: lower case, no leading zeros.
  const bool hex = base == smpp::MessageIdBase::Hex;
  std::optional<Target> asWritten = FindExactly(id, recipient);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), value, hex ? 16 : 10);
  if (ec != std::errc() || end != id.data() + id.size()) return asWritten;  // not a number in that base
  char other[24];
  const auto written = std::to_chars(other, other + sizeof other, value, hex ? 10 : 16);
  const std::optional<Target> inOtherBase = FindExactly(std::string_view(other, written.ptr - other), recipient);
  if (!asWritten || !inOtherBase || *asWritten == *inOtherBase) return asWritten ? asWritten : inOtherBase;
  // Two messages fit: the submit responses' way of writing ids decides.
  return submitsHex_ == hex ? asWritten : inOtherBase;
}

// The receipt stays in held_, marked used, so that positions still follow from serials. Callers
// check used first, as a second call would lower heldCount_ twice.
void ReceiptTracker::Unhold(Held& held) {
  for (std::uint8_t source = 0; source < kSources; ++source) {
    if (!held.keys[source].empty()) heldById_.Erase(IdHash(held.keys[source][0]), held.serial * kSources + source);
  }
  held.used = true;
  --heldCount_;
}

void ReceiptTracker::Discard(Held& held, Clock::time_point now, Listener::HeldEnd how) {
  const smpp::MessageIdKeySet& keys = held.keys[held.keys[kTlv].empty() ? kText : kTlv];
  const std::string id(keys.empty() ? std::string_view() : keys[0]);
  Unhold(held);
  // One that made room is refused, not dropped: the SMSC sends it again (see the listener).
  const bool settledLater = listener_ != nullptr && listener_->HeldEnded(held.serial, how);
  if (how == Listener::HeldEnd::RanOut && !settledLater) CountDropped(id, now);
}

// The first drop is told at once and later ones are gathered. With an interval of 60 seconds and
// drops at 0, 5 and 10, the first notice tells of one, and the next, due from 60 on, of "2 more".
void ReceiptTracker::CountDropped(std::string_view id, Clock::time_point now) {
  ++dropped_;
  ++droppedUntold_;
  lastDroppedId_ = Printable(id);
  if (!lastNotice_ || now - *lastNotice_ >= limits_.noticeInterval) Tell(now);
}

void ReceiptTracker::Tell(Clock::time_point now) {
  const bool one = droppedUntold_ == 1;
  // Reads lastNotice_ before it is set below: "more" appears only when there was an earlier
  // notice.
  std::string line = "tavroclient: " + std::to_string(droppedUntold_) + (lastNotice_ ? " more" : "") +
                     (one ? " delivery receipt" : " delivery receipts") +
                     (one ? " matched no message awaiting one and was" : " matched no message awaiting one and were") +
                     " answered and dropped (" + (one ? "message id '" : "the last for message id '") + lastDroppedId_ +
                     "'; " + std::to_string(dropped_) + " so far). A receipt cannot be matched when it comes twice, " +
                     "more than " + DurationText(limits_.maxAge) + " after its message, or for a message sent " +
                     "before the program was restarted.";
  notice_(line);
  droppedUntold_ = 0;
  lastNotice_ = now;
}

}  // namespace tavro::driver
