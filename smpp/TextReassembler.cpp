// Joins the parts of concatenated messages as they arrive, in any order.
#include <algorithm>

#include "smpp/Text.h"

namespace tavro::smpp {

Reassembler::Reassembler(std::chrono::seconds maxAge, std::size_t maxPending, std::size_t maxBytes)
    : maxAge_(maxAge), maxPending_(std::max<std::size_t>(maxPending, 1)), maxBytes_(maxBytes) {}

std::optional<std::string> Reassembler::Add(const std::string& source, const std::string& destination,
                                            const PartInfo& part, std::string payload, Clock::time_point now) {
  Expire(now);
  // A single part, or a position that cannot be placed, is a whole message: pass it on rather
  // than lose it.
  if (part.total <= 1 || part.seq == 0 || part.seq > part.total) return payload;

  auto key = std::make_tuple(source, destination, part.reference);
  auto it = pending_.find(key);
  // The same reference with another part count is a new message: the old one cannot complete.
  if (it != pending_.end() && it->second.parts.size() != part.total) it = Drop(it);
  if (it == pending_.end()) {
    while (pending_.size() >= maxPending_) DropOldestExcept(pending_.end());
    Entry entry;
    entry.parts.resize(part.total);
    entry.first = now;
    it = pending_.emplace(std::move(key), std::move(entry)).first;
  }

  Entry& entry = it->second;
  auto& slot = entry.parts[part.seq - 1];
  if (slot) {
    entry.bytes -= slot->size();
    bytes_ -= slot->size();
  } else {
    ++entry.have;
  }
  entry.bytes += payload.size();
  bytes_ += payload.size();
  slot = std::move(payload);

  if (entry.have < entry.parts.size()) {
    while (bytes_ > maxBytes_ && pending_.size() > 1) DropOldestExcept(it);
    return std::nullopt;
  }
  std::string whole;
  whole.reserve(entry.bytes);
  for (const auto& p : entry.parts) whole += *p;
  Drop(it);
  return whole;
}

std::size_t Reassembler::Pending() const { return pending_.size(); }

Reassembler::Map::iterator Reassembler::Drop(Map::iterator it) {
  bytes_ -= it->second.bytes;
  return pending_.erase(it);
}

void Reassembler::DropOldestExcept(Map::const_iterator keep) {
  auto oldest = pending_.end();
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it != keep && (oldest == pending_.end() || it->second.first < oldest->second.first)) oldest = it;
  }
  if (oldest != pending_.end()) Drop(oldest);
}

void Reassembler::Expire(Clock::time_point now) {
  for (auto it = pending_.begin(); it != pending_.end();) {
    it = now - it->second.first > maxAge_ ? Drop(it) : std::next(it);
  }
}

}  // namespace tavro::smpp
