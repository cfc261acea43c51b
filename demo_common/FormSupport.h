// What the two demo windows build the same way: the design font, the status bar's panels and
// the loading of the window description's components.
#pragma once

#include <array>

#include <QString>

#include "component/TavroSMSServer.h"
#include "platform/ComponentStream.h"

class QLabel;
class QStatusBar;
class QWidget;

namespace tavro::demo {

// The windows were designed in "MS Sans Serif" at 13 pixels. Linux has no such font: it is kept
// as the family, with metric-compatible Sans fonts as its substitutes.
void UseDesignFont(QWidget& form);

// Panel 0 "Connection state:" 120 wide (more when its font needs it), panel 1 "not connected"
// taking the rest of the bar.
std::array<QLabel*, 2> CreateStatusPanels(QStatusBar& bar);

// A log line as the log pane takes it: a received text's CR LF becomes one line break, not two.
QString LogText(const WideString& line);

// Reads the description compiled in as resourcePath and creates its components, owned by owner.
// Returns the component named componentName. Throws EReadError for a bad description and
// std::runtime_error when the resource or that component is missing.
TTavroSMSServer& LoadComponents(const QString& resourcePath, TComponent& owner, const TMethodTable& methods,
                                const char* componentName);

// The form's eleven component event handlers, under the names the window description binds them
// by. Both windows have the same handlers; a form makes this a friend.
template <class Form>
TMethodTable ComponentEventHandlers(Form& f) {
  TMethodTable methods;
  methods.Add<TNotificationEvent>("TavroSMSServer1ServerConnecting", [&f] { f.TavroSMSServer1ServerConnecting(); });
  methods.Add<TNotificationEvent>("TavroSMSServer1ServerConnected", [&f] { f.TavroSMSServer1ServerConnected(); });
  methods.Add<TNotificationEvent>("TavroSMSServer1ServerCouldNotConnect",
                                  [&f] { f.TavroSMSServer1ServerCouldNotConnect(); });
  methods.Add<TNotificationEvent>("TavroSMSServer1ServerDisconnected", [&f] { f.TavroSMSServer1ServerDisconnected(); });
  methods.Add<TNotificationEventWithStatus>(
      "TavroSMSServer1Error", [&f](std::int32_t code, AnsiString message) { f.TavroSMSServer1Error(code, message); });
  methods.Add<TSMSSendEvent>("TavroSMSServer1SMSAccepted", [&f](AnsiString id) { f.TavroSMSServer1SMSAccepted(id); });
  methods.Add<TSMSSendEvent>("TavroSMSServer1SMSRejected", [&f](AnsiString id) { f.TavroSMSServer1SMSRejected(id); });
  methods.Add<TSMSSendEvent>("TavroSMSServer1SMSTransmitted",
                             [&f](AnsiString id) { f.TavroSMSServer1SMSTransmitted(id); });
  methods.Add<TSMSSendEvent>("TavroSMSServer1SMSDelivered", [&f](AnsiString id) { f.TavroSMSServer1SMSDelivered(id); });
  methods.Add<TSMSSendEvent>("TavroSMSServer1SMSUndeliverable",
                             [&f](AnsiString id) { f.TavroSMSServer1SMSUndeliverable(id); });
  methods.Add<TSMSReceivedEvent>("TavroSMSServer1SMSReceived",
                                 [&f](WideString o, WideString r, WideString m, WideString t, WideString op) {
                                   f.TavroSMSServer1SMSReceived(o, r, m, t, op);
                                 });
  return methods;
}

}  // namespace tavro::demo
