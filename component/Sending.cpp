// Sending: SendSMS and SendSMSEx, and the rows that report what became of a submission.
#include <optional>
#include <string_view>
#include <utility>

#include "component/ComponentDispatch.h"
#include "envelope/unEnvelope.h"
#include "platform/AnsiCodePage.h"

namespace tavro {
namespace {

// The originator of the short send operation.
constexpr char16_t kSendSMSOriginator[] = u"+19995550102";

// The text of a "sendSuccess"/"sendFailed" payload before its first ";". Without a ";" there is
// no SMS ID at all, not the whole payload.
AnsiString SmsIdOf(const AnsiString& payload) {
  const auto semicolon = payload.find(';');
  return semicolon == AnsiString::npos ? AnsiString() : payload.substr(0, semicolon);
}

// The text of a "sendFailed" payload after its first ";": the driver's reason. Empty without a ";".
AnsiString ReasonOf(const AnsiString& payload) {
  const auto semicolon = payload.find(';');
  return semicolon == AnsiString::npos ? AnsiString() : payload.substr(semicolon + 1);
}

// What the caller knows the element by.
std::string_view CallersName(std::string_view element) {
  if (element == "Originator") return "originator";
  if (element == "Recepient") return "recepient";
  if (element == "MessageType") return "message type";
  if (element == "Message" || element == "Subject") return "message text";
  if (element == "Operator") return "operator";
  if (element == "Owner") return "UserName setting";
  return element;
}

// The refusal of a message that has a field the envelope cannot carry intact (FindUncarriedField).
AnsiString UncarriedFieldRefusal(const UncarriedField& field) {
  AnsiString text = "The message was not sent: its ";
  text.append(CallersName(field.element));
  if (field.character == '\0') {
    text.append(
        " contains a NUL character, which cannot be handed to the transport driver. Remove it and send "
        "again");
    if (field.element == "Message" || field.element == "Subject") {
      text.append(", or send the text as SMS:TEXT:UCS2, which carries it");
    }
  } else {
    text.append(" contains '")
        .append(1, field.character)
        .append("', which an envelope cannot carry there. Use one without '<', '>' and '&', such as SMS:TEXT");
  }
  text.append(".");
  return text;
}

}  // namespace

void TTavroSMSServer::SendSMS(WideString recepient, WideString messagedata, AnsiString& smsid) {
  const WideString messagetype = NeedsUCS2(messagedata) ? u"SMS:TEXT:UCS2" : u"SMS:TEXT";
  SendSMSEx(kSendSMSOriginator, std::move(recepient), messagetype, std::move(messagedata), WideString(), smsid);
}

void TTavroSMSServer::SendSMSEx(WideString originator, WideString recepient, WideString messagetype,
                                WideString messagedata, WideString operator_, AnsiString& smsid) {
  TEnvelope envelope(UserName);
  envelope.Originator = StripLineBreaks(WideToAnsi(originator));
  envelope.Recepient = StripLineBreaks(WideToAnsi(recepient));
  envelope.SetMessageType(StripLineBreaks(WideToAnsi(messagetype)));
  if (envelope.MessageType() == "SMS:TEXT:UCS2") {
    // Hex keeps every character, line breaks included.
    envelope.Message = "_UCS2_" + EncodeUCS2Hex(messagedata);
  } else {
    envelope.Message = StripLineBreaks(WideToAnsi(messagedata));
  }
  envelope.Subject = envelope.Message;
  envelope.Operator = StripLineBreaks(WideToAnsi(operator_));
  smsid = envelope.Id;
  // Refused like a refusal of the driver, from the message loop: the driver would get the text
  // cut short or with forged elements, and might send an empty message as if it were this one.
  if (const std::optional<UncarriedField> field = FindUncarriedField(envelope)) {
    PostTextBlock(window_, MSG_DEFERRED_ERROR, static_cast<WPARAM>(kErrorSubmissionRefused),
                  UncarriedFieldRefusal(*field));
    PostTextBlock(window_, MSG_DEFERRED_REJECTED, 0, envelope.Id);
    return;
  }
  const AnsiString text = envelope.ToXML();

  {
    const char* reply = infoReceivedStart(driver_, "envelope", text.c_str());
    // The reply goes back to the driver exactly once, after it has been read, whatever happens.
    struct GiveBack {
      const char* reply;
      ~GiveBack() { infoReceivedEnd(reply); }
    } giveBack{reply};

    const AnsiString answer = reply ? reply : "";
    if (answer != "accepted") {
      // The caller learns of a refusal only after it holds the SMS ID: from the message loop.
      PostTextBlock(window_, MSG_DEFERRED_ERROR, static_cast<WPARAM>(kErrorSubmissionRefused), answer);
      PostTextBlock(window_, MSG_DEFERRED_REJECTED, 0, envelope.Id);
    }
  }
}

void ComponentDispatch::SendSuccessRow(TTavroSMSServer& c, const AnsiString& payload) {
  Raise(c, c.OnSMSAccepted, SmsIdOf(payload));
}

void ComponentDispatch::SendFailedRow(TTavroSMSServer& c, const AnsiString& payload) {
  // The reason for hosts that want it; the fixed events after it stay as they are.
  Raise(c, c.OnSMSSendFailed, SmsIdOf(payload), ReasonOf(payload));
  // Straight to OnError, not through ReportError: the last error stays what it was.
  RaiseError(c, kErrorSendFailed, "Could not send message to the message engine");
  Raise(c, c.OnSMSRejected, SmsIdOf(payload));
}

}  // namespace tavro
