#include "driver/IncomingEnvelope.h"

#include "component/TavroSMSServer.h"
#include "envelope/unEnvelope.h"
#include "platform/AnsiCodePage.h"

namespace tavro::driver {
namespace {

bool IsUnsafe(char16_t c) {
  switch (c) {
    case u'&':
    case u'<':
    case u'>':
    case u'\'':
    case u'"':
    case u'\r':
    case u'\n':
    case u'\0':
      return true;
    default:
      return false;
  }
}

TEnvelope Base(const IncomingFields& fields) {
  TEnvelope envelope(fields.owner);
  envelope.Originator = fields.originator;
  envelope.Recepient = fields.recipient;
  envelope.Operator = fields.operatorName;
  return envelope;
}

}  // namespace

bool TravelsAsPlainText(const WideString& text) {
  AnsiString bytes;
  bytes.reserve(text.size());
  for (char16_t c : text) {
    if (IsUnsafe(c)) return false;
    const auto b = WideCharToAnsi(c);
    if (!b) return false;
    bytes.push_back(static_cast<char>(*b));
  }
  return bytes.find("_UCS2_") == AnsiString::npos && bytes.find("\xA7UCS2\xA7") == AnsiString::npos;
}

AnsiString IncomingMessageEnvelope(const IncomingFields& fields, const WideString& text) {
  TEnvelope envelope = Base(fields);
  if (TravelsAsPlainText(text)) {
    envelope.SetMessageType("SMS:TEXT");
    envelope.Message = WideToAnsi(text);
  } else {
    envelope.SetMessageType("SMS:TEXT:UCS2");
    envelope.Message = "_UCS2_" + EncodeUCS2Hex(text);
  }
  return envelope.ToXML();
}

AnsiString DeliveryReportEnvelope(const IncomingFields& fields, std::string_view callbackId, char code) {
  TEnvelope envelope = Base(fields);
  envelope.SetMessageType("DELIVERYREPORT");
  envelope.CallbackId = AnsiString(callbackId);
  envelope.Message = AnsiString(1, code);
  return envelope.ToXML();
}

}  // namespace tavro::driver
