#include "driver/IncomingEnvelope.h"

#include <algorithm>
#include <optional>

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

// The fields ToXML escapes rarely hold anything to escape; those that do go through XmlEscape.
void AppendEscaped(AnsiString& out, std::string_view text) {
  const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
    return c == '&' || c == '<' || c == '>' || c == '\'' || c == '"';
  });
  if (plain) {
    out.append(text);
  } else {
    out.append(XmlEscape(AnsiString(text)));
  }
}

// ToXML's text up to the message itself, for a new TEnvelope: CreationDate 0, empty Subject,
// RetryCount 6, empty History, Status "idle".
void AppendHead(AnsiString& out, std::string_view type, const IncomingFields& fields, std::string_view id,
                std::string_view callbackId) {
  out.append("<Envelope><Filename></Filename><MessageType>").append(type).append("</MessageType><Owner>");
  AppendEscaped(out, fields.owner);
  out.append("</Owner><Id>").append(id).append("</Id><CallbackId>");
  AppendEscaped(out, callbackId);
  out.append("</CallbackId><CreationDate>0</CreationDate><Originator>");
  AppendEscaped(out, fields.originator);
  out.append("</Originator><Recepient>");
  AppendEscaped(out, fields.recipient);
  out.append("</Recepient><Subject></Subject><RetryCount>6</RetryCount><History></History><Status>idle</Status>"
             "<Operator>");
  AppendEscaped(out, fields.operatorName);
  out.append("</Operator><Message>");
}

constexpr std::string_view kTail = "</Message></Envelope>";

// Appends the text in the ANSI code page; false (and out as it was) when a character is unsafe
// or not in the code page, or the bytes hold a marker.
bool AppendPlain(AnsiString& out, std::u16string_view text) {
  const std::size_t start = out.size();
  out.resize(start + text.size());
  char* p = out.data() + start;
  for (char16_t c : text) {
    const auto b = IsUnsafe(c) ? std::nullopt : WideCharToAnsi(c);
    if (!b) {
      out.resize(start);
      return false;
    }
    *p++ = static_cast<char>(*b);
  }
  const std::string_view bytes = std::string_view(out).substr(start);
  if (bytes.find("_UCS2_") != std::string_view::npos || bytes.find("\xA7UCS2\xA7") != std::string_view::npos) {
    out.resize(start);
    return false;
  }
  return true;
}

}  // namespace

bool TravelsAsPlainText(std::u16string_view text) {
  AnsiString bytes;
  return AppendPlain(bytes, text);
}

void WriteIncomingMessageEnvelope(AnsiString& out, const IncomingFields& fields, std::u16string_view text,
                                  std::string_view id) {
  out.clear();
  AppendHead(out, "SMS:TEXT", fields, id, id);
  if (AppendPlain(out, text)) {
    out.append(kTail);
    return;
  }
  // The message type comes first, so the head is written again.
  out.clear();
  AppendHead(out, "SMS:TEXT:UCS2", fields, id, id);
  out.append("_UCS2_");
  AppendUCS2Hex(out, text);
  out.append(kTail);
}

void WriteDeliveryReportEnvelope(AnsiString& out, const IncomingFields& fields, std::string_view callbackId,
                                 char code, std::string_view id) {
  out.clear();
  AppendHead(out, "DELIVERYREPORT", fields, id, callbackId);
  AppendEscaped(out, std::string_view(&code, 1));
  out.append(kTail);
}

}  // namespace tavro::driver
