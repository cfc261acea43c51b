// Accepted messages on their way to the link: the ledger of every message until it ends, the
// order in which parts are written, the parts the SMSC refused for throttling (written again
// first, in their original order), the pause that refusals impose, and the link's rate limit.
// It owns its one deadline: the end of the pause, or the next free token of the rate.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "driver/Clock.h"
#include "driver/Config.h"
#include "driver/Deadline.h"
#include "driver/MessageLedger.h"
#include "driver/OutgoingMessage.h"
#include "driver/RateLimiter.h"

namespace tavro::driver {

// One part of one message, and when it was first written (its place among the retries).
struct PartRef {
  std::uint64_t message;
  std::uint32_t part;
  std::uint64_t ordinal;
};

class SendQueue {
 public:
  using Clock = IoClock;

  // onResume runs when a pause has ended and parts may go out again.
  SendQueue(asio::io_context& io, const Config& config, std::function<void()> onResume);

  // Enters a message into the ledger; Enqueue puts it in line.
  std::uint64_t Accept(OutgoingMessage message) { return ledger_.Add(std::move(message)); }
  void Enqueue(std::uint64_t key) { queue_.push_back(key); }
  // Null once the message has ended.
  MessageLedger::Entry* Find(std::uint64_t key) { return ledger_.Find(key); }
  // Ends the message: nullopt when it has ended already.
  std::optional<MessageLedger::Entry> Take(std::uint64_t key) { return ledger_.Take(key); }

  // The next part to write, counted as written, and its message; null while paused, while the
  // rate allows no more submits this second, or when nothing waits.
  MessageLedger::Entry* Next(PartRef& ref, Clock::time_point now);
  // Submits per second from now on; 0 for no limit.
  void SetRate(unsigned perSecond) { rate_ = RateLimiter(perSecond); }
  // The share of that rate the SMSC's congestion leaves the link, 1 to 100 percent.
  void SetShare(unsigned percent) { rate_.SetShare(percent); }
  bool Waiting() const { return !retry_.empty() || !queue_.empty(); }

  // The SMSC refused the part for throttling: it goes out again first, after a pause that
  // grows with each refusal.
  void Refused(const PartRef& ref, Clock::time_point now);
  // The SMSC took a part: the next pause starts short again.
  void Accepted() { pause_ = config_.throttle_pause; }
  // A new link is bound: no pause.
  void OnBound();
  // The link is gone: a pause under way ends with it.
  void OnLinkClosed();

  // Takes every message that waits to be written, in the order they were accepted.
  std::vector<std::uint64_t> TakeWaiting();

 private:
  void OnDue();

  const Config& config_;
  std::function<void()> onResume_;
  Deadline deadline_;
  MessageLedger ledger_;
  std::deque<std::uint64_t> queue_;  // messages with parts not yet written, in order
  std::deque<PartRef> retry_;        // refused for throttling: written again first, by ordinal
  std::uint64_t ordinal_ = 0;
  bool paused_ = false;
  Clock::time_point pausedUntil_{};
  RateLimiter rate_;
  bool rateWait_ = false;  // Next found no token: onResume once one is back
  Millis pause_;
};

}  // namespace tavro::driver
