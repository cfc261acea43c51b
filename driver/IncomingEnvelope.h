// The envelope texts the driver hands to the component: incoming messages and delivery reports.
#pragma once

#include <string_view>

#include "platform/Strings.h"

namespace tavro::driver {

// True when the text reaches the component unchanged as plain "SMS:TEXT": every character in
// the ANSI code page, none of & < > ' " CR LF NUL, and no "_UCS2_" or section-sign marker
// that would make the component read it as hex.
bool TravelsAsPlainText(const WideString& text);

struct IncomingFields {
  AnsiString owner;       // the login's user name
  AnsiString originator;  // "+" for international numbers
  AnsiString recipient;
  AnsiString operatorName;  // the SMSC's system_id
};

// An incoming message: "SMS:TEXT" when TravelsAsPlainText, otherwise "SMS:TEXT:UCS2" with
// "_UCS2_" hex.
AnsiString IncomingMessageEnvelope(const IncomingFields& fields, const WideString& text);

// A delivery report: MessageType "DELIVERYREPORT", CallbackId the message's, Message the code
// ('1' transmitted, '0' delivered, '2' undeliverable).
// The text is exactly TEnvelope::ToXML's for those fields (the rest as a new TEnvelope has
// them), written directly: reports are the bulk of what the I/O thread sends up. The Id is drawn
// with NextEnvelopeId, as a new TEnvelope draws it.
AnsiString DeliveryReportEnvelope(const IncomingFields& fields, std::string_view callbackId, char code);
// The same with a given Id.
AnsiString DeliveryReportEnvelope(const IncomingFields& fields, std::string_view callbackId, char code,
                                  std::string_view id);

}  // namespace tavro::driver
