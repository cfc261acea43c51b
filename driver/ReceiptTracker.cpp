#include "driver/ReceiptTracker.h"

#include <algorithm>
#include <cstdio>

#include "smpp/Receipt.h"

namespace tavro::driver {
namespace {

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
  for (char c : id.substr(0, kMax)) out.push_back(c >= 0x20 && c < 0x7f ? c : '?');
  if (id.size() > kMax) out += "...";
  return out;
}

std::string Duration(std::chrono::seconds d) {
  const auto n = d.count();
  if (n % 3600 == 0) return std::to_string(n / 3600) + " h";
  if (n % 60 == 0) return std::to_string(n / 60) + " min";
  return std::to_string(n) + " s";
}

void ToStderr(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace

ReceiptTracker::ReceiptTracker(Limits limits, NoticeSink notice)
    : limits_(limits), notice_(notice ? std::move(notice) : NoticeSink(ToStderr)) {}

ReceiptTracker::Handle ReceiptTracker::Open(std::string callbackId, std::size_t parts, Clock::time_point now) {
  const Handle h = next_++;
  Entry& e = entries_[h];
  e.callbackId = std::move(callbackId);
  e.keys.resize(parts);
  e.states.assign(parts, kNone);
  order_.emplace_back(h, now);
  while (entries_.size() > limits_.maxTracked && !order_.empty()) {
    const Handle oldest = order_.front().first;
    order_.pop_front();
    if (oldest != h) Remove(oldest);
  }
  return h;
}

void ReceiptTracker::AddPart(Handle handle, std::size_t index, std::string_view messageId, Clock::time_point) {
  auto it = entries_.find(handle);
  if (it == entries_.end() || index >= it->second.keys.size()) return;
  Entry& entry = it->second;
  const smpp::MessageIdKeySet found(messageId);
  if (found.empty()) return;  // no id: nothing can be correlated
  PartKeys& keys = entry.keys[index];
  if (!keys.empty()) Unindex(handle, keys);  // answered twice: the later id counts
  keys.text.clear();
  for (std::size_t i = 0; i < found.size(); ++i) {
    keys.text.append(found[i]);
    keys.length[i] = static_cast<std::uint32_t>(found[i].size());
  }
  keys.count = static_cast<std::uint8_t>(found.size());
  for (std::size_t i = 0; i < keys.size(); ++i) byKey_.emplace(keys[i], Target{handle, index});
  if (heldCount_ == 0) return;

  std::vector<std::uint64_t> serials;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto [first, last] = heldByKey_.equal_range(keys[i]);
    for (auto h = first; h != last; ++h) serials.push_back(h->second);
  }
  if (serials.empty()) return;
  std::sort(serials.begin(), serials.end());
  serials.erase(std::unique(serials.begin(), serials.end()), serials.end());
  for (Held& held : held_) {
    if (held.used || !std::binary_search(serials.begin(), serials.end(), held.serial)) continue;
    Apply(handle, entry, index, held.state);  // not ready yet: recorded, reported by Ready
    Unhold(held);
  }
}

std::vector<ReceiptTracker::Report> ReceiptTracker::Ready(Handle handle) {
  std::vector<Report> reports;
  auto it = entries_.find(handle);
  if (it == entries_.end()) return reports;
  Entry& entry = it->second;
  entry.ready = true;
  if (entry.sawEnroute && !entry.transmittedReported) {
    entry.transmittedReported = true;
    reports.push_back({entry.callbackId, '1'});
  }
  if (entry.failed) {
    reports.push_back({entry.callbackId, '2'});
    Remove(handle);
  } else if (entry.delivered == entry.states.size()) {
    reports.push_back({entry.callbackId, '0'});
    Remove(handle);
  }
  return reports;
}

void ReceiptTracker::Drop(Handle handle) { Remove(handle); }

std::optional<ReceiptTracker::Report> ReceiptTracker::Apply(Handle handle, Entry& entry, std::size_t part,
                                                            std::uint8_t messageState) {
  if (entry.finished) return std::nullopt;
  switch (KindOf(messageState)) {
    case Kind::Transmitted:
      entry.sawEnroute = true;
      if (entry.ready && !entry.transmittedReported) {
        entry.transmittedReported = true;
        return Report{entry.callbackId, '1'};
      }
      return std::nullopt;
    case Kind::Delivered:
      if (entry.states[part] == kNone || entry.states[part] == kEnroute) {
        entry.states[part] = kDelivered;
        ++entry.delivered;
      }
      if (entry.ready && !entry.failed && entry.delivered == entry.states.size()) {
        Report r{entry.callbackId, '0'};
        Remove(handle);
        return r;
      }
      return std::nullopt;
    case Kind::Failed:
      entry.states[part] = kFailed;
      entry.failed = true;
      if (entry.ready) {
        Report r{entry.callbackId, '2'};
        Remove(handle);
        return r;
      }
      return std::nullopt;
    case Kind::None:
      break;
  }
  return std::nullopt;
}

std::optional<ReceiptTracker::Report> ReceiptTracker::OnReceipt(Ids ids, std::uint8_t messageState,
                                                                bool heldAllowed, Clock::time_point now) {
  // The TLV first, as the SMSC means it to be read; the text only when the TLV finds nothing.
  const smpp::MessageIdKeySet tlvKeys(ids.tlv);
  std::optional<Target> target;
  if (!tlvKeys.empty()) target = Find(tlvKeys, kTlv);
  const smpp::MessageIdKeySet textKeys(target ? std::string_view() : ids.text);
  if (!target && !textKeys.empty()) target = Find(textKeys, kText);
  if (target) {
    auto e = entries_.find(target->handle);
    if (e != entries_.end()) return Apply(target->handle, e->second, target->part, messageState);
  }
  const bool anyKeys = !tlvKeys.empty() || !textKeys.empty();
  if (!heldAllowed || limits_.maxHeld == 0 || !anyKeys || KindOf(messageState) == Kind::None) {
    CountDropped(ids.tlv.empty() ? ids.text : ids.tlv, now);
    return std::nullopt;
  }
  while (heldCount_ >= limits_.maxHeld && !held_.empty()) {
    if (!held_.front().used) Discard(held_.front(), now);
    held_.pop_front();
  }
  held_.push_back(Held{++heldSerial_, {tlvKeys, textKeys}, messageState, now});
  const Held& held = held_.back();  // deque elements stay put, so the views into it hold
  for (const smpp::MessageIdKeySet& keys : held.keys) {
    for (std::size_t i = 0; i < keys.size(); ++i) heldByKey_.emplace(keys[i], held.serial);
  }
  ++heldCount_;
  return std::nullopt;
}

void ReceiptTracker::Expire(Clock::time_point now) {
  while (!held_.empty() && (held_.front().used || now - held_.front().at >= limits_.hold)) {
    if (!held_.front().used) Discard(held_.front(), now);
    held_.pop_front();
  }
  if (droppedUntold_ > 0 && now - *lastNotice_ >= limits_.noticeInterval) Tell(now);
  while (!order_.empty()) {
    const auto [handle, at] = order_.front();
    if (entries_.count(handle) == 0) {
      order_.pop_front();
    } else if (now - at >= limits_.maxAge || entries_.size() > limits_.maxTracked) {
      order_.pop_front();
      Remove(handle);
    } else {
      break;
    }
  }
}

std::optional<ReceiptTracker::Clock::time_point> ReceiptTracker::NextHeldExpiry() const {
  for (const Held& held : held_) {
    if (!held.used) return held.at + limits_.hold;
  }
  return std::nullopt;
}

void ReceiptTracker::Remove(Handle handle) {
  auto it = entries_.find(handle);
  if (it == entries_.end()) return;
  it->second.finished = true;
  for (const PartKeys& keys : it->second.keys) Unindex(handle, keys);
  entries_.erase(it);
}

void ReceiptTracker::Unindex(Handle handle, const PartKeys& keys) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto [first, last] = byKey_.equal_range(keys[i]);
    for (auto k = first; k != last;) {
      k = k->second.handle == handle ? byKey_.erase(k) : std::next(k);
    }
  }
}

std::optional<ReceiptTracker::Target> ReceiptTracker::Find(const smpp::MessageIdKeySet& receiptKeys,
                                                           Source source) {
  // The distinct parts the keys name, in the order they are found, summed up as the first one
  // and the first whose submit id reads exactly like the receipt's (same) or not (other).
  std::size_t all = 0, same = 0, other = 0;
  Target firstAll{}, firstSame{}, firstOther{};
  for (std::size_t r = 0; r < receiptKeys.size(); ++r) {
    auto [first, last] = byKey_.equal_range(receiptKeys[r]);
    for (auto k = first; k != last; ++k) {
      const Target t = k->second;
      auto e = entries_.find(t.handle);
      if (e == entries_.end()) continue;
      const PartKeys& partKeys = e->second.keys[t.part];
      // A part's keys are distinct, so it was found before exactly when one of the earlier
      // receipt keys is among them.
      bool seen = false;
      for (std::size_t earlier = 0; earlier < r && !seen; ++earlier) {
        for (std::size_t p = 0; p < partKeys.size() && !seen; ++p) seen = partKeys[p] == receiptKeys[earlier];
      }
      if (seen) continue;
      if (all++ == 0) firstAll = t;
      if (!partKeys.empty() && partKeys[0] == receiptKeys[0]) {
        if (same++ == 0) firstSame = t;
      } else if (other++ == 0) {
        firstOther = t;
      }
    }
  }
  if (all == 0) return std::nullopt;
  BaseVotes& votes = votes_[source];
  if (all == 1) {
    // An id whose digits read the same in both bases ("7") says nothing about the base.
    if (receiptKeys.size() >= 2) ++(same == 1 ? votes.same : votes.other);
    return firstAll;
  }
  // Readings name different messages: the base this source has shown decides, and until it
  // has shown one, the id as written.
  constexpr std::size_t kMargin = 2;
  if (votes.other >= votes.same + kMargin && other > 0) return firstOther;
  return same > 0 ? firstSame : firstAll;
}

void ReceiptTracker::Unhold(Held& held) {
  for (const smpp::MessageIdKeySet& keys : held.keys) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      auto [first, last] = heldByKey_.equal_range(keys[i]);
      for (auto h = first; h != last; ++h) {
        if (h->second == held.serial) {
          heldByKey_.erase(h);
          break;
        }
      }
    }
  }
  held.used = true;
  --heldCount_;
}

void ReceiptTracker::Discard(Held& held, Clock::time_point now) {
  const smpp::MessageIdKeySet& keys = held.keys[held.keys[kTlv].empty() ? kText : kTlv];
  const std::string id(keys.empty() ? std::string_view() : keys[0]);
  Unhold(held);
  CountDropped(id, now);
}

void ReceiptTracker::CountDropped(std::string_view id, Clock::time_point now) {
  ++dropped_;
  ++droppedUntold_;
  lastDroppedId_ = Printable(id);
  if (!lastNotice_ || now - *lastNotice_ >= limits_.noticeInterval) Tell(now);
}

void ReceiptTracker::Tell(Clock::time_point now) {
  const bool one = droppedUntold_ == 1;
  std::string line = "tavroclient: " + std::to_string(droppedUntold_) + (lastNotice_ ? " more" : "") +
                     (one ? " delivery receipt" : " delivery receipts") +
                     (one ? " matched no message awaiting one and was" : " matched no message awaiting one and were") +
                     " answered and dropped (" + (one ? "message id '" : "the last for message id '") + lastDroppedId_ +
                     "'; " + std::to_string(dropped_) + " so far). A receipt cannot be matched when it comes twice, " +
                     "more than " + Duration(limits_.maxAge) + " after its message, or for a message sent " +
                     "before the program was restarted.";
  notice_(line);
  droppedUntold_ = 0;
  lastNotice_ = now;
}

}  // namespace tavro::driver
