/*
 * Counts the failure under the mutex, then works out the delay from a local copy after releasing
 * it.
 */
#include "engine/web/FailedTokens.h"

namespace tavro::engine::web {

std::chrono::milliseconds FailedTokens::Failed(const asio::ip::address& address) {
  unsigned failures = 0;
  {
    std::lock_guard lock(mutex_);
    failures = table_.Add(address, clock_.Now());
  }
  return BindFailures::Delay(base_, failures);
}

}  // namespace tavro::engine::web
