#include "driver/ReceiptTracker.h"

#include <algorithm>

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

}  // namespace

ReceiptTracker::ReceiptTracker(Limits limits) : limits_(limits) {}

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

std::optional<ReceiptTracker::Report> ReceiptTracker::OnReceipt(std::string_view id, std::uint8_t messageState,
                                                                bool heldAllowed, Clock::time_point now) {
  const smpp::MessageIdKeySet keys(id);
  if (auto target = Find(keys)) {
    auto e = entries_.find(target->handle);
    if (e != entries_.end()) return Apply(target->handle, e->second, target->part, messageState);
  }
  if (!heldAllowed || limits_.maxHeld == 0 || keys.empty() || KindOf(messageState) == Kind::None) return std::nullopt;
  while (heldCount_ >= limits_.maxHeld && !held_.empty()) {
    if (!held_.front().used) Unhold(held_.front());
    held_.pop_front();
  }
  held_.push_back(Held{++heldSerial_, keys, messageState, now});
  const Held& held = held_.back();  // deque elements stay put, so the views into it hold
  for (std::size_t i = 0; i < held.keys.size(); ++i) heldByKey_.emplace(held.keys[i], held.serial);
  ++heldCount_;
  return std::nullopt;
}

void ReceiptTracker::Expire(Clock::time_point now) {
  while (!held_.empty() && (held_.front().used || now - held_.front().at >= limits_.hold)) {
    if (!held_.front().used) Unhold(held_.front());
    held_.pop_front();
  }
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

std::optional<ReceiptTracker::Target> ReceiptTracker::Find(const smpp::MessageIdKeySet& receiptKeys) {
  // The distinct parts the keys name, in the order they are found, summed up as the first one
  // and the first whose submit id reads exactly like the receipt's (sameBase) or not.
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
  // An id whose digits read the same in both bases ("42" is not, "7" is) cannot tell them apart.
  if (receiptKeys.size() < 2) return firstAll;

  // Once the SMSC's base is known, a match only in the other one is a stray receipt (a
  // duplicate of one already reported, say) and must not land on some other message.
  constexpr std::size_t kMargin = 2;
  const bool knownSame = sameBase_ >= otherBase_ + kMargin;
  const bool knownOther = otherBase_ >= sameBase_ + kMargin;
  if (knownSame) {
    if (same == 0) return std::nullopt;
    if (same == 1) ++sameBase_;
    return firstSame;
  }
  if (knownOther) {
    if (other == 0) return std::nullopt;
    if (other == 1) ++otherBase_;
    return firstOther;
  }
  if (all == 1) {
    ++(same == 1 ? sameBase_ : otherBase_);
    return firstAll;
  }
  return same > 0 ? firstSame : firstAll;
}

void ReceiptTracker::Unhold(Held& held) {
  for (std::size_t i = 0; i < held.keys.size(); ++i) {
    auto [first, last] = heldByKey_.equal_range(held.keys[i]);
    for (auto h = first; h != last; ++h) {
      if (h->second == held.serial) {
        heldByKey_.erase(h);
        break;
      }
    }
  }
  held.used = true;
  --heldCount_;
}

}  // namespace tavro::driver
