// A deliver_sm on its way to a session.
#pragma once

#include <cstdint>
#include <string>

#include "smpp/Pdu.h"

namespace tavro::engine {

// Where a submit_sm_resp ends in the output of the session that wrote it, counted in octets from
// the session's start: a receipt must not reach its client before the response that names its
// message id, whichever of the account's sessions it goes to.
struct ResponseMark {
  std::uint64_t session = 0;  // 0: waits for nothing
  std::uint64_t octet = 0;
};

// Encoded once: it may wait in a hold or a backlog, and only its sequence number is written when
// it is sent.
struct Delivery {
  std::string pdu;
  bool receipt = false;
  ResponseMark after;  // receipts and echoes: not written before their submit's response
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
