// A deliver_sm on its way to a session.
#pragma once

#include <cstdint>
#include <string>

#include "engine/Clock.h"
#include "smpp/Pdu.h"

namespace tavro::engine {

// Where a submit_sm_resp ends in the output of the session that wrote it, counted in octets from
// the session's start: a receipt must not reach its client before the response that names its
// message id, whichever of the account's sessions it goes to.
struct ResponseMark {
  std::uint64_t session = 0;  // 0: waits for nothing
  std::uint64_t octet = 0;
};

// What a deliver_sm made for a submit is.
enum class Outgoing : std::uint8_t {
  Enroute,       // the intermediate notification
  FinalReceipt,  // the DELIVRD or UNDELIV receipt, when its delay is over
  Echo,          // the echo number's reply
  Forwarded,     // the copy for the account whose phone number it was sent to
};

// Encoded once: it may wait in a hold or a backlog, and only its sequence number is written when
// it is sent. It is kept until its client answers it, to be sent again after a temporary error.
struct Delivery {
  std::string pdu;
  ResponseMark after;           // receipts and echoes: not written before their submit's response
  std::uint64_t messageId = 0;  // of the submit it was made for; 0: none (sent from the web inbox)
  // A forwarded message whose sender asked for a final receipt: when that receipt falls due.
  Clock::TimePoint finalReceiptAt{};
  bool receipt = false;
  Outgoing kind = Outgoing::Forwarded;
  std::uint8_t refusals = 0;  // answered with a temporary error so far (at most --max-attempts)
};

Delivery MakeDelivery(smpp::ShortMessage&& sm, bool receipt);
// About the octets of a deliver_sm that carries sm's text and TLVs: what a message held for a
// client costs, worked out before the deliver_sm is made.
std::size_t DeliverySize(const smpp::ShortMessage& sm);
// No more than a receipt's deliver_sm takes (its text and TLVs are of bounded size).
inline constexpr std::size_t kReceiptSize = 320;
// Overwrites four octets of encoded PDUs, big-endian: a header's command_length is at offset 0,
// its sequence_number at offset 12.
void PutU32(std::string& bytes, std::size_t at, std::uint32_t value);

}  // namespace tavro::engine
