// The notification dispatcher: DriverNotify, its command table and the rows of the link.
#include <array>

#include "component/ComponentDispatch.h"
#include "component/InstanceRoutes.h"

namespace tavro {

extern "C" std::int32_t TAVRO_STDCALL DriverNotify(std::int32_t instance, const char* command, const char* payload) {
  // Nothing may leave this function into the driver: not a handler's exception, not bad_alloc.
  try {
    const std::string_view commandText = command ? command : "";
    const std::string_view payloadText = payload ? payload : "";
    switch (HandOffNotification(instance, commandText, payloadText)) {
      case HandOff::OwnThread:
        // The slot was written on this very thread, so reading it here cannot race.
        if (TTavroSMSServer* component = ServerInstances[static_cast<std::size_t>(instance)]) {
          ComponentDispatch::Dispatch(*component, commandText, payloadText);
        }
        break;
      case HandOff::Full:
        return TAVRO_NOTIFY_BUSY;
      case HandOff::Gone:
        return TAVRO_NOTIFY_GONE;
      case HandOff::Queued:
        // The driver answers the SMSC for an envelope once this thread says it raised it.
        if (commandText == "envelope") return TAVRO_NOTIFY_QUEUED;
        break;
      case HandOff::Unknown:
        break;
    }
  } catch (...) {
  }
  return TAVRO_NOTIFY_TAKEN;
}

void ComponentDispatch::Dispatch(TTavroSMSServer& c, std::string_view command, std::string_view payload) {
  using Row = void (*)(TTavroSMSServer&, const AnsiString&);
  struct Entry {
    std::string_view name;
    Row row;  // null: recognised and ignored
  };
  // Compared from the top, exactly; the first equal name runs and no other.
  static constexpr std::array<Entry, 16> kTable{{
      {"envelope", &EnvelopeRow},
      {"sendSuccess", &SendSuccessRow},
      {"sendFailed", &SendFailedRow},
      {"getSystemInfo", nullptr},
      {"work", nullptr},
      {"operator", nullptr},
      {"driverCom", nullptr},
      {"connectionState", &ConnectionStateRow},
      {"messageState", nullptr},
      {"driverEvent", nullptr},
      {"connectionLinkDown", &LinkDownRow},
      {"connectionInvalidUser", &InvalidUserRow},
      {"connectionNoresponse", &NoResponseRow},
      {"unknownError", &UnknownErrorRow},
      {"reportsExpired", &ReportsExpiredRow},
      {"driverEventDetailed", nullptr},
  }};

  const AnsiString text = StripLineBreaks(AnsiString(payload));
  for (const Entry& entry : kTable) {
    if (command == entry.name) {
      if (entry.row) entry.row(c, text);
      break;
    }
  }
  ReportHandlerFailure(c);
}

void ComponentDispatch::ConnectionStateRow(TTavroSMSServer& c, const AnsiString& payload) {
  // The events come before the state changes: a handler that looks meets the previous state.
  if (payload == "connecting") {
    Raise(c, c.OnServerConnecting);
  } else if (payload == "online") {
    Raise(c, c.OnServerConnected);
  } else if (payload == "offline") {
    c.HandleLinkDown();
  }
  // Unrecognised text raises no event but is still stored as the state.
  if (payload != c.connectionState_) c.connectionState_ = payload;
}

void ComponentDispatch::LinkDownRow(TTavroSMSServer& c, const AnsiString& payload) {
  c.ReportError(kErrorLinkDown, payload);
  c.HandleLinkDown();
}

void ComponentDispatch::InvalidUserRow(TTavroSMSServer& c, const AnsiString& payload) {
  c.ReportError(kErrorInvalidUser, payload);
}

void ComponentDispatch::NoResponseRow(TTavroSMSServer& c, const AnsiString& payload) {
  c.ReportError(kErrorNoResponse, payload);
}

void ComponentDispatch::UnknownErrorRow(TTavroSMSServer& c, const AnsiString& payload) {
  c.ReportError(kErrorUnknown, payload);
}

void ComponentDispatch::ReportsExpiredRow(TTavroSMSServer& c, const AnsiString& payload) {
  c.ReportError(kErrorReportsExpired, payload);
}

void ComponentDispatch::RaiseError(TTavroSMSServer& c, std::int32_t code, const AnsiString& message) {
  if (!c.OnError) return;
  // A local copy keeps the running handler intact if it reassigns OnError.
  TNotificationEventWithStatus handler = c.OnError;
  try {
    // An exception here is dropped, not noted: noting it would cause another error report because
    // an error handler failed.
    handler(code, message);
  } catch (...) {
  }
}

void ComponentDispatch::NoteHandlerFailure(TTavroSMSServer& c, const char* what) {
  // The first failure is kept until reported; a null text still counts, as an empty one.
  if (!c.handlerFailure_) c.handlerFailure_ = AnsiString(what ? what : "");
}

void ComponentDispatch::ReportHandlerFailure(TTavroSMSServer& c) {
  if (!c.handlerFailure_) return;
  const AnsiString what = std::move(*c.handlerFailure_);
  // Moving the text out leaves the optional engaged, so it is reset, and before ReportError: a
  // nested call then cannot report it twice, and a failure noted meanwhile survives.
  c.handlerFailure_.reset();
  c.ReportError(kErrorHandlerFailed, "An event handler of the program failed (" + what +
                                         "). The component carried on with its work; correct the handler so "
                                         "that it does not throw.");
}

}  // namespace tavro
