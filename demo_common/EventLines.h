// The lines and texts the demo programs show for the component's events. The ANSI demo and the
// terminal client show the same lines, so they take them from here.
#pragma once

#include <cstdint>

#include "platform/Strings.h"

namespace tavro::demo {

// Captions of bConnect and texts of the status bar's second panel.
inline constexpr const char* kCaptionConnect = "Connect";
inline constexpr const char* kCaptionDisconnect = "Disconnect";
inline constexpr const char* kStatusNotConnected = "not connected";
inline constexpr const char* kStatusConnecting = "connecting...";
inline constexpr const char* kStatusConnected = "connected";

AnsiString ConnectingLine(const AnsiString& ip, std::int32_t port);
AnsiString ConnectedLine(const AnsiString& ip, std::int32_t port);
AnsiString CouldNotConnectLine(const AnsiString& ip, std::int32_t port);
AnsiString DisconnectedLine(const AnsiString& ip, std::int32_t port);
AnsiString ErrorLine(std::int32_t statuscode, const AnsiString& statusmessage);

AnsiString CreatedLine(const AnsiString& smsid);
AnsiString AcceptedLine(const AnsiString& smsid);
AnsiString RejectedLine(const AnsiString& smsid);
AnsiString TransmittedLine(const AnsiString& smsid);
AnsiString DeliveredLine(const AnsiString& smsid);
AnsiString UndeliverableLine(const AnsiString& smsid);

// The Unicode demo's line: originator and text only, in their own characters.
WideString ReceivedLine(const WideString& originator, const WideString& messagedata);
// The ANSI demo's line: all five arguments, in their declared order.
WideString ReceivedLineFull(const WideString& originator, const WideString& recepient, const WideString& messagedata,
                            const WideString& messagetype, const WideString& operator_);

}  // namespace tavro::demo
