// The envelope text: its one writer, behind TEnvelope::ToXML and the driver's notifications,
// and the escaping of its elements.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/Strings.h"

namespace tavro {

// What a new TEnvelope holds, besides its Id.
inline constexpr std::string_view kNewEnvelopeMessageType = "SMS:TEXT";
inline constexpr std::string_view kNewEnvelopeStatus = "idle";
inline constexpr std::int32_t kNewEnvelopeRetryCount = 6;

// The contents of an envelope text's elements, in the order of the text (Filename, always
// written empty, comes first). The defaults are those of a new TEnvelope; the views must stay
// valid while the text is written.
struct EnvelopeElements {
  std::string_view MessageType = kNewEnvelopeMessageType;
  std::string_view Owner{};
  std::string_view Id{};
  std::string_view CallbackId{};
  std::int64_t CreationDate = 0;
  std::string_view Originator{};
  std::string_view Recepient{};
  std::string_view Subject{};
  std::int32_t RetryCount = kNewEnvelopeRetryCount;
  std::string_view History{};
  std::string_view Status = kNewEnvelopeStatus;
  std::string_view Operator{};
  std::string_view Message{};
};

// Appends the envelope text to out: MessageType, Id and Status as they are, the numbers in
// decimal, every other text through XmlEscape. Once out has grown, it allocates nothing.
void AppendEnvelopeText(AnsiString& out, const EnvelopeElements& elements);

// The same text in two pieces, for a writer that makes the Message content straight into out
// between them: everything before the content (elements.Message is not used), and everything
// after it. The content in between must hold none of the characters XmlEscape replaces.
void AppendEnvelopeTextUpToMessage(AnsiString& out, const EnvelopeElements& elements);
void AppendEnvelopeTextAfterMessage(AnsiString& out);

AnsiString XmlEscape(AnsiString text);
// Appends XmlEscape(text) to out without a copy of its own.
void AppendXmlEscaped(AnsiString& out, std::string_view text);
// The five entities that XmlEscape writes, back to their characters, in one pass (so
// "&amp;lt;" gives "&lt;"). Anything else, unknown entities included, stays as it is.
AnsiString XmlUnescape(std::string_view text);

}  // namespace tavro
