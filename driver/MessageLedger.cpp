#include "driver/MessageLedger.h"

namespace tavro::driver {

std::uint64_t MessageLedger::Add(OutgoingMessage message) {
  const std::uint64_t key = next_++;
  Entry& entry = entries_[key];
  const std::size_t parts = message.parts.size();
  entry.message = std::move(message);
  entry.messageIds.resize(parts);
  // refusals stays empty until the SMSC throttles a part of it: most messages never meet one.
  return key;
}

MessageLedger::Entry* MessageLedger::Find(std::uint64_t key) {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

std::optional<MessageLedger::Entry> MessageLedger::Take(std::uint64_t key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  std::optional<Entry> entry(std::move(it->second));
  entries_.erase(it);
  return entry;
}

}  // namespace tavro::driver
