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
  std::vector<std::string> found = smpp::MessageIdKeys(messageId);
  if (found.empty()) return;  // no id: nothing can be correlated
  for (const std::string& key : found) byKey_.emplace(key, Target{handle, index});
  entry.keys[index] = std::move(found);
  const std::vector<std::string>& keys = entry.keys[index];
  if (heldCount_ == 0) return;

  std::vector<std::uint64_t> serials;
  for (const std::string& key : keys) {
    auto [first, last] = heldByKey_.equal_range(key);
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
  std::vector<std::string> keys = smpp::MessageIdKeys(id);
  if (auto target = Find(keys)) {
    auto e = entries_.find(target->handle);
    if (e != entries_.end()) return Apply(target->handle, e->second, target->part, messageState);
  }
  if (!heldAllowed || limits_.maxHeld == 0 || keys.empty() || KindOf(messageState) == Kind::None) return std::nullopt;
  while (heldCount_ >= limits_.maxHeld && !held_.empty()) {
    if (!held_.front().used) Unhold(held_.front());
    held_.pop_front();
  }
  Held held{++heldSerial_, std::move(keys), messageState, now};
  for (const std::string& key : held.keys) heldByKey_.emplace(key, held.serial);
  held_.push_back(std::move(held));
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
  for (const std::vector<std::string>& keys : it->second.keys) {
    for (const std::string& key : keys) {
      auto [first, last] = byKey_.equal_range(key);
      for (auto k = first; k != last;) {
        k = k->second.handle == handle ? byKey_.erase(k) : std::next(k);
      }
    }
  }
  entries_.erase(it);
}

std::optional<ReceiptTracker::Target> ReceiptTracker::Find(const std::vector<std::string>& receiptKeys) {
  struct Candidate {
    Target target;
    bool sameBase;  // the submit id reads exactly like the receipt's
  };
  std::vector<Candidate> found;
  for (const std::string& key : receiptKeys) {
    auto [first, last] = byKey_.equal_range(key);
    for (auto k = first; k != last; ++k) {
      auto e = entries_.find(k->second.handle);
      if (e == entries_.end()) continue;
      const Target t = k->second;
      const bool seen = std::any_of(found.begin(), found.end(), [&](const Candidate& c) {
        return c.target.handle == t.handle && c.target.part == t.part;
      });
      if (!seen) found.push_back({t, !e->second.keys[t.part].empty() && e->second.keys[t.part].front() == receiptKeys.front()});
    }
  }
  if (found.empty()) return std::nullopt;
  // An id whose digits read the same in both bases ("42" is not, "7" is) cannot tell them apart.
  if (receiptKeys.size() < 2) return found.front().target;

  // Once the SMSC's base is known, a match only in the other one is a stray receipt (a
  // duplicate of one already reported, say) and must not land on some other message.
  constexpr std::size_t kMargin = 2;
  const bool knownSame = sameBase_ >= otherBase_ + kMargin;
  const bool knownOther = otherBase_ >= sameBase_ + kMargin;
  if (knownSame || knownOther) {
    std::erase_if(found, [&](const Candidate& c) { return c.sameBase != knownSame; });
    if (found.empty()) return std::nullopt;
  }
  if (found.size() == 1) {
    ++(found.front().sameBase ? sameBase_ : otherBase_);
    return found.front().target;
  }
  for (const Candidate& c : found) {
    if (c.sameBase) return c.target;
  }
  return found.front().target;
}

void ReceiptTracker::Unhold(Held& held) {
  for (const std::string& key : held.keys) {
    auto [first, last] = heldByKey_.equal_range(key);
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
