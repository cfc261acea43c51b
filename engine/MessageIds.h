// Message ids: a counter, written in lower-case hexadecimal in submit responses.
#pragma once

#include <cstdint>
#include <string>

#include "engine/Options.h"

namespace tavro::engine {

struct MessageId {
  std::uint64_t value = 0;
  std::string text;  // lower-case hexadecimal
};

class MessageIds {
 public:
  MessageId Next();

 private:
  // Starts where ids show letters, so a client that mixes up hexadecimal and decimal notices.
  std::uint64_t last_ = 0xa00000;
};

std::string HexId(std::uint64_t value);
// The id as a receipt writes it: hex, decimal, or hex with leading zeros to 10 characters.
std::string ReceiptIdText(std::uint64_t value, ReceiptIdForm form);

}  // namespace tavro::engine
