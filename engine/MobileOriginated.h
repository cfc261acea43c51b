// A message as if from a phone to one of the engine's accounts (the web inbox's "reply as a
// phone"): deliver_sm in GSM 03.38 or UCS2, a long one as concatenated parts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/Delivery.h"

namespace tavro::engine {

struct MobileOriginated {
  std::string from;  // the phone's number, "+4915550001"
  std::string to;    // the recipient's address as the account will see it
  std::u16string text;
  bool ucs2 = false;  // else GSM 03.38, which the text must then fit
};

// The deliver_sm for the message, one for each part behind a concatenation UDH with reference.
// Empty when GSM 03.38 was asked for and the text has a character it lacks, or when the text
// needs more than 255 parts.
std::vector<Delivery> MobileOriginatedDeliveries(const MobileOriginated& mo, std::uint16_t reference);

}  // namespace tavro::engine
