#include "driver/IncomingEnvelope.h"

#include <optional>

#include "envelope/EnvelopeText.h"
#include "messagetext/MessageText.h"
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

// The elements of a new TEnvelope with these; the message content is written apart.
EnvelopeElements Elements(std::string_view type, const IncomingFields& fields, std::string_view id,
                          std::string_view callbackId) {
  return {.MessageType = type,
          .Owner = fields.owner,
          .Id = id,
          .CallbackId = callbackId,
          .Originator = fields.originator,
          .Recepient = fields.recipient,
          .Operator = fields.operatorName};
}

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
  if (bytes.find(kUCS2Marker) != std::string_view::npos || bytes.find(kSectionSignMarker) != std::string_view::npos) {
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
  // Neither the plain text nor the hex digits hold anything to escape.
  out.clear();
  AppendEnvelopeTextUpToMessage(out, Elements("SMS:TEXT", fields, id, id));
  if (AppendPlain(out, text)) {
    AppendEnvelopeTextAfterMessage(out);
    return;
  }
  // The message type comes first, so the head is written again.
  out.clear();
  AppendEnvelopeTextUpToMessage(out, Elements("SMS:TEXT:UCS2", fields, id, id));
  out.append(kUCS2Marker);
  AppendUCS2Hex(out, text);
  AppendEnvelopeTextAfterMessage(out);
}

void WriteDeliveryReportEnvelope(AnsiString& out, const IncomingFields& fields, std::string_view callbackId, char code,
                                 std::string_view id) {
  EnvelopeElements elements = Elements("DELIVERYREPORT", fields, id, callbackId);
  elements.Message = std::string_view(&code, 1);
  out.clear();
  AppendEnvelopeText(out, elements);
}

void ReportEnvelopeWriter::Make(const IncomingFields& fields) {
  // The whole text with every varying field empty, cut before each of their opening tags' ends:
  // the owner and the operator are escaped, so no '<' of theirs can be taken for a tag.
  AnsiString whole;
  AppendEnvelopeText(whole,
                     Elements("DELIVERYREPORT", IncomingFields{fields.owner, {}, {}, fields.operatorName}, {}, {}));
  constexpr std::array<std::string_view, 5> kOpenings = {"<Id>", "<CallbackId>", "<Originator>", "<Recepient>",
                                                         "<Message>"};
  std::size_t from = 0;
  for (std::size_t i = 0; i < kOpenings.size(); ++i) {
    const std::size_t end = whole.find(kOpenings[i], from) + kOpenings[i].size();
    between_[i].assign(whole, from, end - from);
    from = end;
  }
  between_[5].assign(whole, from);
  owner_.assign(fields.owner);
  operator_.assign(fields.operatorName);
  made_ = true;
}

void ReportEnvelopeWriter::Write(AnsiString& out, const IncomingFields& fields, std::string_view callbackId, char code,
                                 std::string_view id) {
  if (!made_ || fields.owner != owner_ || fields.operatorName != operator_) Make(fields);
  out.assign(between_[0]);
  out.append(id);  // as AppendEnvelopeText has it: not escaped
  out.append(between_[1]);
  AppendXmlEscaped(out, callbackId);
  out.append(between_[2]);
  AppendXmlEscaped(out, fields.originator);
  out.append(between_[3]);
  AppendXmlEscaped(out, fields.recipient);
  out.append(between_[4]);
  AppendXmlEscaped(out, std::string_view(&code, 1));
  out.append(between_[5]);
}

}  // namespace tavro::driver
