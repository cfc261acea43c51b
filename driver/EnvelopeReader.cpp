/*
 * Turns an envelope's XML into an OutgoingMessage, or into a Refusal at the first check that
 * fails. The addresses are settled first; then the body is decoded to wide text, encoded under the
 * link's settings and composed into parts. No state is kept here between calls: the reference and
 * the settings come from the caller.
 */
#include "driver/EnvelopeReader.h"

#include <utility>

#include "driver/Replies.h"
#include "envelope/unEnvelope.h"
#include "messagetext/MessageText.h"
#include "platform/AnsiCodePage.h"
#include "smpp/Text.h"

namespace tavro::driver {
namespace {

// source_addr and destination_addr hold 21 octets with their NUL.
constexpr std::size_t kMaxAddress = 20;

}  // namespace

std::variant<OutgoingMessage, Refusal> ReadEnvelope(const AnsiString& text, std::uint16_t reference,
                                                    const TextSettings& settings) {
  // Read as FromXML reads it, in one pass; only the elements the wire needs are used.
  TEnvelope envelope{AnsiString()};
  try {
    envelope.FromXML(text);
  } catch (const EConvertError& e) {
    return Refusal{std::string("invalid envelope: RetryCount ") + e.what()};
  }

  const AnsiString recipient = XmlUnescape(envelope.Recepient);
  if (recipient.empty()) return Refusal{reply::kNoRecipient};
  const AnsiString originator = XmlUnescape(envelope.Originator);

  OutgoingMessage message;
  message.destination = smpp::ToWireAddress(recipient);
  // Measured after the conversion to wire form: 20 characters pass, 21 are refused.
  if (message.destination.digits.size() > kMaxAddress) {
    return Refusal{"invalid envelope: recipient '" + recipient + "' is longer than 20 characters"};
  }
  // An empty originator is no error: source stays as OutgoingMessage sets it up.
  if (!originator.empty()) {
    message.source = smpp::ToWireAddress(originator);
    if (message.source.digits.size() > kMaxAddress) {
      return Refusal{"invalid envelope: originator '" + originator + "' is longer than 20 characters"};
    }
  }

  const bool ucs2 = envelope.MessageType() == "SMS:TEXT:UCS2";
  const AnsiString body = XmlUnescape(envelope.Message);
  const WideString wide = ucs2 ? DecodeMessageText(body) : AnsiToWide(body);

  const smpp::EncodedText encoded = smpp::EncodeText(wide, ucs2, settings.choice);
  message.dataCoding = encoded.data_coding;
  smpp::ComposedText composed = smpp::ComposeText(encoded, reference, settings.longMessages);
  // An empty list of parts is treated as a text too long to send, so a returned message has at
  // least one part.
  if (composed.parts.empty()) return Refusal{reply::kTooLong};
  message.parts = std::move(composed.parts);
  message.udh = composed.udh;
  message.sar = composed.sar;
  message.payload = composed.payload;
  message.reference = composed.reference;
  // Taken as it stands, while CallbackId is unescaped: Id is not among the escaped fields.
  message.smsId = std::move(envelope.Id);
  message.callbackId = XmlUnescape(envelope.CallbackId);
  return message;
}

}  // namespace tavro::driver
