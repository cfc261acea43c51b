// TTavroSMSServer: the SMS gateway client component (and, through MessageText.h, the message
// text encodings).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "messagetext/MessageText.h"
#include "platform/Component.h"
#include "platform/Messages.h"
#include "platform/Strings.h"
#include "tavroclient.h"

namespace tavro {

using TNotificationEvent = std::function<void()>;
using TNotificationEventWithStatus = std::function<void(std::int32_t statuscode, AnsiString statusmessage)>;
using TSMSReceivedEvent = std::function<void(WideString originator, WideString recepient, WideString messagedata,
                                             WideString messagetype, WideString operator_)>;
using TSMSSendEvent = std::function<void(AnsiString smsid)>;
// A message the driver could not send, and why in the driver's words (the message engine's status,
// "no answer ... within 10 s", a lost link, ...).
using TSMSSendFailedEvent = std::function<void(AnsiString smsid, AnsiString reason)>;

inline constexpr UINT MSG_DEFERRED_REJECTED = 40568;  // 0x9E78
inline constexpr UINT MSG_DEFERRED_ERROR = 40569;     // 0x9E79
// Wakes the component's thread for the driver notifications waiting in its queue; wParam and
// lParam are 0. Hosts must not post it.
inline constexpr UINT MSG_DRIVER_NOTIFICATION = 40570;  // 0x9E7A

// The status codes of OnError.
inline constexpr std::int32_t kErrorSubmissionRefused = 100;  // the driver's reply to a send was not "accepted"
inline constexpr std::int32_t kErrorSendFailed = 101;         // "sendFailed": the message engine did not take it
inline constexpr std::int32_t kErrorLinkDown = 202;
inline constexpr std::int32_t kErrorNoResponse = 203;
inline constexpr std::int32_t kErrorInvalidUser = 204;
inline constexpr std::int32_t kErrorUnknown = 500;
inline constexpr std::int32_t kErrorUnreadableEnvelope = 510;  // an incoming envelope could not be read; dropped
inline constexpr std::int32_t kErrorHandlerFailed = 520;       // one of the host's event handlers threw
// Delivery reports of the link's messages expired in the receipt store, their owner never back.
inline constexpr std::int32_t kErrorReportsExpired = 530;

inline constexpr int kServerInstanceSlots = 1001;

// Thrown by the constructor once all instance slots of the process are taken.
class ETooManyComponents : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The two callbacks handed to the driver. DriverNotify may be called from any thread: off the
// component's thread it copies the notification into the component's queue, or answers
// TAVRO_NOTIFY_BUSY when that queue is full.
extern "C" {
std::int32_t TAVRO_STDCALL DriverNotify(std::int32_t instance, const char* command, const char* payload);
void TAVRO_STDCALL DriverFree(void* block);
}

class NotificationQueue;

class TTavroSMSServer : public TComponent {
 public:
  explicit TTavroSMSServer(TComponent* owner = nullptr);
  ~TTavroSMSServer() override;

  // Published settings, in their stored order (Active first, through SetActive).
  bool Active() const { return active_; }
  void SetActive(bool value);
  AnsiString ServerIP;
  std::int32_t ServerPort;
  AnsiString UserName;
  AnsiString UserPassword;
  bool AutoReconnectIfLinkDown;

  TNotificationEvent OnServerConnecting;
  TNotificationEvent OnServerConnected;
  TNotificationEvent OnServerCouldNotConnect;
  TNotificationEvent OnServerDisconnected;
  TNotificationEventWithStatus OnError;
  TSMSSendEvent OnSMSTransmitted;
  TSMSReceivedEvent OnSMSReceived;
  TSMSSendEvent OnSMSUndeliverable;
  TSMSSendEvent OnSMSDelivered;
  TSMSSendEvent OnSMSAccepted;
  TSMSSendEvent OnSMSRejected;
  // Raised for "sendFailed" only, just before its OnError 101 and OnSMSRejected, which follow as
  // they always do. Not a published property: window descriptions do not store it.
  TSMSSendFailedEvent OnSMSSendFailed;

  // "offline", "connecting", "online", or whatever the driver last reported.
  const AnsiString& ConnectionState() const { return connectionState_; }
  std::int32_t LastErrorCode() const { return lastErrorCode_; }
  const AnsiString& LastErrorMessage() const { return lastErrorMessage_; }
  std::int32_t InstanceNumber() const { return instance_; }
  HWND NotificationWindow() const { return window_; }

  // How many driver notifications, and how many bytes of them, may wait for this component's
  // thread; beyond either the driver is told to hold back (TAVRO_NOTIFY_BUSY) and stops reading
  // from the link until the thread has caught up. Not stored with a window description.
  // Changeable at any time; values below 1 count as 1.
  std::size_t MaxWaitingNotifications() const;
  void SetMaxWaitingNotifications(std::size_t count);
  std::size_t MaxWaitingNotificationBytes() const;
  void SetMaxWaitingNotificationBytes(std::size_t bytes);

  void SendSMS(WideString recepient, WideString messagedata, AnsiString& smsid);
  void SendSMSEx(WideString originator, WideString recepient, WideString messagetype, WideString messagedata,
                 WideString operator_, AnsiString& smsid);

 private:
  friend std::int32_t TAVRO_STDCALL DriverNotify(std::int32_t, const char*, const char*);
  friend struct ComponentDispatch;

  void ReportError(std::int32_t code, AnsiString message);
  void HandleLinkDown();
  void NotificationWndProc(TMessage& message);
  // Tells the driver how many queued envelopes this thread has raised ("raised").
  void TellRaised();

  bool active_;
  std::int32_t instance_;
  TDriverHandle driver_;
  HWND window_;
  AnsiString connectionState_;
  std::int32_t lastErrorCode_;
  AnsiString lastErrorMessage_;
  std::thread::id ownerThread_;
  // Notifications from the driver's thread on their way to this one.
  std::unique_ptr<NotificationQueue> queue_;
  // Envelopes raised from the queue (the driver took them as TAVRO_NOTIFY_QUEUED), and how many
  // of them the driver has been told of.
  std::uint64_t envelopesRaised_ = 0;
  std::uint64_t envelopesTold_ = 0;
  // What the first throwing event handler of the current notification said; reported through
  // OnError once the notification has been handled.
  std::optional<AnsiString> handlerFailure_;
};

// The process-wide registry through which a driver notification finds its component.
extern std::array<TTavroSMSServer*, kServerInstanceSlots> ServerInstances;
extern std::int32_t ServerInstanceCount;

AnsiString StripLineBreaks(AnsiString text);

}  // namespace tavro
