#include "engine/MobileOriginated.h"

#include "smpp/Gsm0338.h"
#include "smpp/Text.h"

namespace tavro::engine {

std::vector<Delivery> MobileOriginatedDeliveries(const MobileOriginated& mo, std::uint16_t reference) {
  smpp::EncodedText encoded;
  if (mo.ucs2) {
    encoded = smpp::EncodeText(mo.text, true);
  } else {
    auto septets = smpp::gsm::Encode(mo.text);
    if (!septets) return {};
    encoded = {smpp::coding::SmscDefault, std::move(*septets)};
  }
  const std::vector<std::string> parts = smpp::SplitIntoParts(encoded, reference);
  const smpp::Address from = smpp::ToWireAddress(mo.from);
  const smpp::Address to = smpp::ToWireAddress(mo.to);
  std::vector<Delivery> deliveries;
  deliveries.reserve(parts.size());
  for (const auto& part : parts) {
    smpp::ShortMessage sm;
    smpp::SetAddresses(sm, from, to);
    sm.esm_class = parts.size() > 1 ? smpp::esm::UdhIndicator : 0;
    sm.data_coding = encoded.data_coding;
    sm.short_message = part;
    deliveries.push_back(MakeDelivery(std::move(sm), false));
  }
  return deliveries;
}

}  // namespace tavro::engine
