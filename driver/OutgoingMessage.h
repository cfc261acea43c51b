// One accepted envelope, ready for the wire: addresses, data coding and the encoded parts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "smpp/Pdu.h"

namespace tavro::driver {

struct OutgoingMessage {
  std::string smsId;       // the envelope's Id: "sendSuccess"/"sendFailed" start with it
  std::string callbackId;  // delivery reports carry it back
  smpp::Address source;    // empty digits: the SMSC's default sender
  smpp::Address destination;
  std::uint8_t dataCoding = 0;
  bool udh = false;                // parts start with a concatenation UDH
  bool sar = false;                // parts carry the SAR TLVs, numbered by reference
  bool payload = false;            // one part: the whole text, in message_payload
  std::uint16_t reference = 0;     // of a long message
  std::vector<std::string> parts;  // short_message octets, one submit_sm each
};

}  // namespace tavro::driver
