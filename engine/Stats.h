// What the engine did, for the summary it prints on exit.
#pragma once

#include <cstdint>
#include <string>

namespace tavro::engine {

struct Stats {
  std::uint64_t sessions = 0;   // connections accepted
  std::uint64_t binds = 0;      // successful binds
  std::uint64_t submits = 0;    // submits accepted with a message id
  std::uint64_t delivered = 0;  // messages sent as deliver_sm (routed and echoed)
  std::uint64_t receipts = 0;   // receipts and intermediate notifications sent
  std::uint64_t dropped = 0;    // deliveries dropped because an account's hold was full
  std::uint64_t expired = 0;    // deliveries given up on after their last attempt
};

// "summary: sessions 2, binds 2, submits 10, delivered 3, receipts 20" (and dropped, expired when any).
std::string SummaryLine(const Stats& stats);

}  // namespace tavro::engine
