// Every accepted message from its acceptance to its end. A message leaves the ledger exactly
// once (Take), and only the session's Finish takes it, so each one ends in exactly one
// "sendSuccess" or "sendFailed".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "driver/OutgoingMessage.h"
#include "driver/ReceiptTracker.h"

namespace tavro::driver {

class MessageLedger {
 public:
  struct Entry {
    OutgoingMessage message;
    std::size_t written = 0;   // parts written at least once
    std::size_t accepted = 0;  // parts answered with ESME_ROK
    std::vector<std::string> messageIds;
    std::vector<std::uint16_t> refusals;  // throttling refusals per part; empty until the first
    ReceiptTracker::Handle receipts = 0;  // 0 until the first part is accepted
    // Its place among the session's notifications while its entry is written to the receipt
    // store (0: none kept), so that what happens meanwhile is not told before its end.
    std::uint64_t notice = 0;
  };

  std::uint64_t Add(OutgoingMessage message);
  // Null once the message has ended.
  Entry* Find(std::uint64_t key);
  // Removes the message; nullopt when it has ended already.
  std::optional<Entry> Take(std::uint64_t key);
  std::size_t Size() const { return entries_.size(); }

 private:
  std::uint64_t next_ = 1;
  std::unordered_map<std::uint64_t, Entry> entries_;
};

}  // namespace tavro::driver
