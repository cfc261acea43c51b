#include "engine/MessageIds.h"

#include <charconv>

namespace tavro::engine {

std::string HexId(std::uint64_t value) {
  char buf[20];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, 16);
  return std::string(buf, end);
}

MessageId MessageIds::Next() {
  ++last_;
  return {last_, HexId(last_)};
}

std::string ReceiptIdText(std::uint64_t value, ReceiptIdForm form) {
  switch (form) {
    case ReceiptIdForm::Decimal:
      return std::to_string(value);
    case ReceiptIdForm::Padded: {
      std::string hex = HexId(value);
      return hex.size() < 10 ? std::string(10 - hex.size(), '0') + hex : hex;
    }
    case ReceiptIdForm::Hex:
      break;
  }
  return HexId(value);
}

}  // namespace tavro::engine
