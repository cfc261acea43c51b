/*
 * Joins fixed English words with an event's values and keeps no state, so a line depends on its
 * arguments alone. Connection, error and send-status lines are AnsiString; the two lines for a
 * received message are WideString and start from u"" literals, so nothing is converted here. The
 * screenshot session searches the log for "Could not connect", "Connected to" and "SMS received",
 * which is the wording used here, so rewording those lines affects it.
 */
#include "demo_common/EventLines.h"

#include <string>

namespace tavro::demo {

namespace {
AnsiString Address(const AnsiString& ip, std::int32_t port) { return ip + ":" + std::to_string(port); }
}  // namespace

AnsiString ConnectingLine(const AnsiString& ip, std::int32_t port) { return "Connecting to " + Address(ip, port); }
AnsiString ConnectedLine(const AnsiString& ip, std::int32_t port) { return "Connected to " + Address(ip, port); }
AnsiString CouldNotConnectLine(const AnsiString& ip, std::int32_t port) {
  return "Could not connect to " + Address(ip, port);
}
AnsiString DisconnectedLine(const AnsiString& ip, std::int32_t port) {
  return "Disconnected from " + Address(ip, port);
}
// Code 5 with "busy" gives "Error 5 (busy)"; an empty message leaves the parentheses in place,
// "Error 5 ()".
AnsiString ErrorLine(std::int32_t statuscode, const AnsiString& statusmessage) {
  return "Error " + std::to_string(statuscode) + " (" + statusmessage + ")";
}

AnsiString CreatedLine(const AnsiString& smsid) { return "SMS was created with SMS ID: " + smsid; }
AnsiString AcceptedLine(const AnsiString& smsid) {
  return "SMS was accepted by the message engine for delivery. SMS ID: " + smsid;
}
AnsiString RejectedLine(const AnsiString& smsid) { return "SMS was rejected. SMS ID: " + smsid; }
AnsiString TransmittedLine(const AnsiString& smsid) {
  return "SMS was accepted by the GSM service provider for delivery. SMS ID: " + smsid;
}
AnsiString DeliveredLine(const AnsiString& smsid) { return "SMS arrived to the recepient phone. SMS ID: " + smsid; }
AnsiString UndeliverableLine(const AnsiString& smsid) {
  return "SMS could not be delivered by the message engine. SMS ID: " + smsid;
}

WideString ReceivedLine(const WideString& originator, const WideString& messagedata) {
  return u"SMS received from " + originator + u" " + messagedata;
}

// An empty argument keeps its comma, so each value stays in its position: "100", "200", "Hi", ""
// and "X" give "SMS received: 100, 200, Hi, , X".
WideString ReceivedLineFull(const WideString& originator, const WideString& recepient, const WideString& messagedata,
                            const WideString& messagetype, const WideString& operator_) {
  return u"SMS received: " + originator + u", " + recepient + u", " + messagedata + u", " + messagetype + u", " +
         operator_;
}

}  // namespace tavro::demo
