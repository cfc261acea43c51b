// The envelope texts the driver hands to the component: incoming messages and delivery reports.
// Each is exactly TEnvelope::ToXML's text for its fields (the rest as a new TEnvelope has them),
// written straight into a buffer the caller keeps, so the I/O thread allocates nothing per
// notification once the buffer has grown.
#pragma once

#include <array>
#include <string_view>

#include "platform/Strings.h"

namespace tavro::driver {

// True when the text reaches the component unchanged as plain "SMS:TEXT": every character in
// the ANSI code page, none of & < > ' " CR LF NUL, and no "_UCS2_" or section-sign marker
// that would make the component read it as hex.
bool TravelsAsPlainText(std::u16string_view text);

struct IncomingFields {
  std::string_view owner;       // the login's user name
  std::string_view originator;  // "+" for international numbers
  std::string_view recipient;
  std::string_view operatorName;  // the SMSC's system_id
};

// An incoming message into out (replaced): "SMS:TEXT" when TravelsAsPlainText, otherwise
// "SMS:TEXT:UCS2" with "_UCS2_" hex. id is the new envelope's Id (NextEnvelopeId), and its
// CallbackId too, as a new TEnvelope has it.
void WriteIncomingMessageEnvelope(AnsiString& out, const IncomingFields& fields, std::u16string_view text,
                                  std::string_view id);

// A delivery report into out (replaced): MessageType "DELIVERYREPORT", CallbackId the message's,
// Message the code ('1' transmitted, '0' delivered, '2' undeliverable), Id the new envelope's.
void WriteDeliveryReportEnvelope(AnsiString& out, const IncomingFields& fields, std::string_view callbackId, char code,
                                 std::string_view id);

// The same texts, two for nearly every message: what depends only on the owner and the
// operator, the same for every report of a link, is made once and kept until either changes.
class ReportEnvelopeWriter {
 public:
  void Write(AnsiString& out, const IncomingFields& fields, std::string_view callbackId, char code,
             std::string_view id);

 private:
  void Make(const IncomingFields& fields);

  bool made_ = false;
  AnsiString owner_;
  AnsiString operator_;
  // The text between the fields that vary: before Id, Id to CallbackId, CallbackId to
  // Originator, Originator to Recepient, Recepient to Message, and after Message.
  std::array<AnsiString, 6> between_;
};

}  // namespace tavro::driver
