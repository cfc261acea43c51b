// Failed binds per peer address: a client that guesses passwords gains nothing by opening a new
// connection for each guess. Bounded: the oldest address is forgotten when the table is full,
// and an address is forgotten after a quiet minute.
#pragma once

#include <asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <unordered_map>

#include "engine/Clock.h"

namespace tavro::engine {

class BindFailures {
 public:
  static constexpr std::size_t kCapacity = 4096;
  static constexpr auto kForgetAfter = std::chrono::seconds(60);

  // Counts a failed bind from address at now; returns the failures of that address it
  // remembers, this one included.
  unsigned Add(const asio::ip::address& address, Clock::TimePoint now);
  std::size_t Size() const { return entries_.size(); }

  // How long to hold back the answer to a failed bind: base, doubled with each failure before
  // it on the connection or from its address (whichever has more), at most 16 times base.
  static std::chrono::milliseconds Delay(std::chrono::milliseconds base, unsigned failures);

 private:
  struct Entry {
    unsigned failures = 0;
    Clock::TimePoint last{};
  };
  void MakeRoom(Clock::TimePoint now);

  std::unordered_map<asio::ip::address, Entry> entries_;
};

}  // namespace tavro::engine
