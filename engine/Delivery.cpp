#include "engine/Delivery.h"

#include "smpp/Codec.h"

namespace tavro::engine {

Delivery MakeDelivery(smpp::ShortMessage&& sm, bool receipt) {
  Delivery delivery;
  delivery.receipt = receipt;
  // Room for the header, the mandatory fields and the usual TLVs at once, rather than growing
  // the string several times over while encoding.
  delivery.pdu.reserve(DeliverySize(sm));
  smpp::Encode(smpp::Pdu{smpp::cmd::DeliverSm, smpp::status::ROK, 0, std::move(sm)}, delivery.pdu);
  return delivery;
}

std::size_t DeliverySize(const smpp::ShortMessage& sm) {
  std::size_t size = smpp::kHeaderSize + 96 + sm.short_message.size();
  for (const auto& tlv : sm.tlvs.items) size += 4 + tlv.value.size();
  return size;
}

void PutU32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
}

}  // namespace tavro::engine
