/*
 * Counts recent failed binds per peer address and turns such a count into a delay. A full table
 * first sheds its stale entries, and only if that frees nothing the one that failed longest ago.
 */
#include "engine/BindFailures.h"

#include <algorithm>

namespace tavro::engine {

unsigned BindFailures::Add(const asio::ip::address& address, Clock::TimePoint now) {
  auto it = entries_.find(address);
  if (it == entries_.end()) {
    // Room is made before the insert, so the table never grows past kCapacity.
    MakeRoom(now);
    it = entries_.emplace(address, Entry{}).first;
  } else if (now - it->second.last >= kForgetAfter) {
    it->second.failures = 0;
  }
  Entry& entry = it->second;
  if (entry.failures < 1'000'000) ++entry.failures;
  entry.last = now;
  return entry.failures;
}

void BindFailures::MakeRoom(Clock::TimePoint now) {
  if (entries_.size() < kCapacity) return;
  // Only failed binds get here, and each of them is held back: a scan is cheap enough.
  std::erase_if(entries_, [&](const auto& e) { return now - e.second.last >= kForgetAfter; });
  if (entries_.size() < kCapacity) return;
  const auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                       [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
  entries_.erase(oldest);
}

std::chrono::milliseconds BindFailures::Delay(std::chrono::milliseconds base, unsigned failures) {
  // One failure waits base, three wait 4 times base, five or more 16 times; 0 counts as one.
  const unsigned doublings = std::min(failures == 0 ? 0u : failures - 1, 4u);
  return base * (1u << doublings);
}

}  // namespace tavro::engine
