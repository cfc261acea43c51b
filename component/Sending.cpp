// Sending: SendSMS and SendSMSEx, and the rows that report what became of a submission.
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
  smsid = envelope.Id;
}

void ComponentDispatch::SendSuccessRow(TTavroSMSServer& c, const AnsiString& payload) {
  Raise(c, c.OnSMSAccepted, SmsIdOf(payload));
}

void ComponentDispatch::SendFailedRow(TTavroSMSServer& c, const AnsiString& payload) {
  // Straight to OnError, not through ReportError: the last error stays what it was.
  RaiseError(c, kErrorSendFailed, "Could not send message to the message engine");
  Raise(c, c.OnSMSRejected, SmsIdOf(payload));
}

}  // namespace tavro
