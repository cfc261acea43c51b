// Receiving: the "envelope" row, with incoming messages and delivery reports.
#include "component/ComponentDispatch.h"
#include "envelope/unEnvelope.h"
#include "platform/AnsiCodePage.h"

namespace tavro {

// Turns one payload into at most one message or report event. An EConvertError from parsing ends
// here as an OnError report; other exceptions pass to the caller.
void ComponentDispatch::EnvelopeRow(TTavroSMSServer& c, const AnsiString& payload) {
  TEnvelope envelope = TEnvelope::ForReading(c.UserName);
  try {
    envelope.FromXML(payload);
  } catch (const EConvertError& e) {
    c.ReportError(kErrorUnreadableEnvelope,
                  AnsiString("A message or delivery report from the message engine could not be read and was "
                             "dropped (") +
                      e.what() +
                      "). Check that the transport driver and the message engine are versions that work together.");
    // Leave before the envelope is used, since a failed FromXML may have filled just part of it.
    return;
  }

  // In a report the Message field holds a status code, not text: "2" raises OnSMSUndeliverable
  // with the CallbackId, while "3" matches no branch and raises nothing.
  if (envelope.MessageType() == "DELIVERYREPORT") {
    const AnsiString& code = envelope.Message;
    if (code == "1") {
      Raise(c, c.OnSMSTransmitted, envelope.CallbackId);
    } else if (code == "2") {
      Raise(c, c.OnSMSUndeliverable, envelope.CallbackId);
    } else if (code == "0") {
      Raise(c, c.OnSMSDelivered, envelope.CallbackId);
    }
    // Return for unmatched codes too, or the report would go on to OnSMSReceived as a message.
    return;
  }

  if (!c.OnSMSReceived) return;
  WideString messagedata = DecodeMessageText(envelope.Message);
  WideString messagetype = AnsiToWide(envelope.MessageType());
  WideString operator_ = AnsiToWide(envelope.Operator);
  WideString recepient = AnsiToWide(envelope.Recepient);
  WideString originator = AnsiToWide(envelope.Originator);
  Raise(c, c.OnSMSReceived, std::move(originator), std::move(recepient), std::move(messagedata), std::move(messagetype),
        std::move(operator_));
}

}  // namespace tavro
