/*
 * Counts message ids up and writes them as hexadecimal or decimal text.
 */
#include "engine/MessageIds.h"

#include "hex/Hex.h"

namespace tavro::engine {

std::string HexId(std::uint64_t value) {
  std::string id;
  hex::AppendNumber(id, value, 1, hex::Case::Lower);
  return id;
}

MessageId MessageIds::Next() {
  // Counted up before use, so the first id is 0xa00001: "a00001" in hex, "0000a00001" padded,
  // "10485761" in decimal.
  ++last_;
  return {last_, HexId(last_)};
}

std::string ReceiptIdText(std::uint64_t value, ReceiptIdForm form) {
  switch (form) {
    case ReceiptIdForm::Decimal:
      return std::to_string(value);
    case ReceiptIdForm::Padded: {
      std::string id;
      hex::AppendNumber(id, value, 10, hex::Case::Lower);
      return id;
    }
    case ReceiptIdForm::Hex:
      break;
  }
  return HexId(value);
}

}  // namespace tavro::engine
