// Delivery receipts: their deliver_sm bodies, and the final ones waiting for their delay.
#pragma once

#include <asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "engine/Clock.h"
#include "engine/Delivery.h"
#include "engine/Timer.h"
#include "smpp/Pdu.h"

namespace tavro::engine {

// "YYMMDDhhmm" in local time, worked out once a minute rather than once a receipt.
class ReceiptDates {
 public:
  const std::string& Now();
  std::string After(std::chrono::milliseconds delay);

 private:
  std::int64_t minute_ = -1;
  std::string text_;
};

// The first characters of a message for the "text:" field of its receipts.
std::string ReceiptText(const smpp::ShortMessage& submitted);

// The deliver_sm body of a receipt for submitted: from its destination to its source, with the
// receipt text and the receipted_message_id and message_state TLVs.
smpp::ShortMessage MakeReceipt(const smpp::ShortMessage& submitted, const std::string& id, const std::string& stat,
                               bool intermediate, const std::string& submitDate, const std::string& doneDate,
                               const std::string& text);

// The final receipt to send instead of final: the same message (id, addresses, submit date and
// text) with another stat ("EXPIRED"), done at doneDate. final itself when it cannot be read.
Delivery RestatedReceipt(const Delivery& final, const std::string& stat, const std::string& doneDate);

// Final receipts in the order they fall due (the delay is the same for all, so first in is
// first due), on one timer however many are waiting.
class ReceiptSchedule {
 public:
  struct Due {
    std::size_t account = 0;
    std::uint64_t session = 0;  // the session that submitted
    Delivery delivery;
    std::uint64_t messageId = 0;  // of the submit it answers
  };
  using Fire = std::function<void(Due&&)>;

  ReceiptSchedule(asio::io_context& io, Clock& clock, std::chrono::milliseconds delay, Fire fire);
  void Add(Due due);
  void Cancel();  // drops what is waiting
  std::size_t Size() const { return queue_.size(); }

 private:
  void Arm();
  void OnTimer();

  Clock& clock_;
  Timer timer_;
  std::chrono::milliseconds delay_;
  Fire fire_;
  std::deque<std::pair<Clock::TimePoint, Due>> queue_;
  bool armed_ = false;
  bool cancelled_ = false;
};

}  // namespace tavro::engine
