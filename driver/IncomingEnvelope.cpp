#include "driver/IncomingEnvelope.h"

#include <algorithm>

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
  return DeliveryReportEnvelope(fields, callbackId, code, NextEnvelopeId());
}

AnsiString DeliveryReportEnvelope(const IncomingFields& fields, std::string_view callbackId, char code,
                                  std::string_view id) {
  // The fields ToXML escapes rarely hold anything to escape; those that do go through XmlEscape.
  auto escaped = [](AnsiString& out, std::string_view text) {
    const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
      return c == '&' || c == '<' || c == '>' || c == '\'' || c == '"';
    });
    if (plain) {
      out.append(text);
    } else {
      out.append(XmlEscape(AnsiString(text)));
    }
  };
  constexpr std::string_view kHead = "<Envelope><Filename></Filename><MessageType>DELIVERYREPORT</MessageType><Owner>";
  // A new TEnvelope's CreationDate 0, empty Subject, RetryCount 6, empty History and Status "idle".
  constexpr std::string_view kMiddle =
      "</Recepient><Subject></Subject><RetryCount>6</RetryCount><History></History><Status>idle</Status><Operator>";
  constexpr std::string_view kTail = "</Message></Envelope>";
  const char message[1] = {code};

  AnsiString out;
  out.reserve(kHead.size() + kMiddle.size() + kTail.size() + 100 + fields.owner.size() + id.size() +
              callbackId.size() + fields.originator.size() + fields.recipient.size() + fields.operatorName.size());
  out.append(kHead);
  escaped(out, fields.owner);
  out.append("</Owner><Id>").append(id).append("</Id><CallbackId>");
  escaped(out, callbackId);
  out.append("</CallbackId><CreationDate>0</CreationDate><Originator>");
  escaped(out, fields.originator);
  out.append("</Originator><Recepient>");
  escaped(out, fields.recipient);
  out.append(kMiddle);
  escaped(out, fields.operatorName);
  out.append("</Operator><Message>");
  escaped(out, std::string_view(message, 1));
  out.append(kTail);
  return out;
}

}  // namespace tavro::driver
