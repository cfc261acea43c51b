// Wrong tokens per peer address: the answer to each failed check from an address is held back
// longer than the one before it, as a failed bind's is (engine/BindFailures.h keeps the count), so
// that guessing the token gains nothing from opening many connections. Thread-safe.
#pragma once

#include <asio/ip/address.hpp>
#include <chrono>
#include <mutex>

#include "engine/BindFailures.h"
#include "engine/Clock.h"

namespace tavro::engine::web {

class FailedTokens {
 public:
  // base: how long the first failure is held back; it doubles with each further one, up to 16
  // times. 0: never held back.
  FailedTokens(Clock& clock, std::chrono::milliseconds base) : clock_(clock), base_(base) {}

  // Counts a failed check from address: how long to hold its answer back.
  std::chrono::milliseconds Failed(const asio::ip::address& address);

 private:
  Clock& clock_;
  const std::chrono::milliseconds base_;
  std::mutex mutex_;
  BindFailures table_;
};

}  // namespace tavro::engine::web
