// The component's inner side: the rows of the notification dispatcher and the raising of events.
// Only the component's own sources include it.
#pragma once

#include <exception>
#include <string_view>
#include <utility>

#include "component/TavroSMSServer.h"

namespace tavro {

struct ComponentDispatch {
  // Runs the row of command for c on the calling thread, which owns c. The payload is raw: the
  // dispatcher removes its line breaks first.
  static void Dispatch(TTavroSMSServer& c, std::string_view command, std::string_view payload);

  // The rows, each given the payload without line breaks.
  static void EnvelopeRow(TTavroSMSServer& c, const AnsiString& payload);
  static void SendSuccessRow(TTavroSMSServer& c, const AnsiString& payload);
  static void SendFailedRow(TTavroSMSServer& c, const AnsiString& payload);
  static void ConnectionStateRow(TTavroSMSServer& c, const AnsiString& payload);
  static void LinkDownRow(TTavroSMSServer& c, const AnsiString& payload);
  static void InvalidUserRow(TTavroSMSServer& c, const AnsiString& payload);
  static void NoResponseRow(TTavroSMSServer& c, const AnsiString& payload);
  static void UnknownErrorRow(TTavroSMSServer& c, const AnsiString& payload);
  static void ReportsExpiredRow(TTavroSMSServer& c, const AnsiString& payload);

  // Raises an event if a handler is assigned. The handler is copied first, so one that
  // reassigns its own event does not destroy itself while it runs. What it throws is kept and
  // reported once the notification is done (ReportHandlerFailure), and the steps after the
  // event still run, so the component's state stays whole.
  template <class Handler, class... Args>
  static void Raise(TTavroSMSServer& c, const Handler& event, Args&&... args) {
    if (!event) return;
    Handler handler = event;
    try {
      handler(std::forward<Args>(args)...);
    } catch (const std::exception& e) {
      NoteHandlerFailure(c, e.what());
    } catch (...) {
      NoteHandlerFailure(c, "an exception of unknown type");
    }
  }

  // Raises OnError. A failure of the OnError handler itself is dropped: reporting it would call
  // the very handler that just failed.
  static void RaiseError(TTavroSMSServer& c, std::int32_t code, const AnsiString& message);

  static void NoteHandlerFailure(TTavroSMSServer& c, const char* what);
  // Reports the kept handler failure, if any, through ReportError with kErrorHandlerFailed.
  static void ReportHandlerFailure(TTavroSMSServer& c);
};

// Posts a copy of text, in a malloc'd block of exactly text.size() + 1 bytes, to the window.
// The window procedure frees the block; the platform frees it if the message is discarded.
void PostTextBlock(HWND window, UINT msg, WPARAM wParam, const AnsiString& text);

}  // namespace tavro
