// What the two demo windows do alike: the Connect button's toggle, the ten component events
// whose lines and effects are the same in both, the status bar and the description's
// components. A window adds its controls (its Unit1.ui), its send, its received line and how its
// log takes a line.
#pragma once

#include <array>
#include <cstdint>

#include <QMainWindow>
#include <QString>

#include "component/TavroSMSServer.h"
#include "platform/Component.h"
#include "platform/ComponentStream.h"

class QLabel;
class QPushButton;
class QStatusBar;

namespace tavro::demo {

class TAutoSizeButton;

class TDemoForm : public QMainWindow {
  Q_OBJECT

 public:
  ~TDemoForm() override;

  TTavroSMSServer& TavroSMSServer1() const { return *TavroSMSServer1_; }
  QString StatusPanelText(int index) const;

 protected:
  explicit TDemoForm(QWidget* parent);

  // The window's constructor calls this once its controls exist: the design font and place, the
  // status bar's panels, the buttons' handlers, the components of the description compiled in
  // as descriptionResource, then FormCreate. Throws as LoadComponents does.
  void CreateForm(TAutoSizeButton& bConnect, QPushButton& bSend, QStatusBar& statusBar,
                  const QString& descriptionResource);

  // What each window does its own way.
  virtual void FormCreate() = 0;
  virtual void bSendClick() = 0;
  virtual void TavroSMSServer1SMSReceived(WideString originator, WideString recepient, WideString messagedata,
                                          WideString messagetype, WideString operator_) = 0;
  // Appends text as the log's new last line.
  virtual void AddLog(const WideString& text) = 0;

 private:
  void bConnectClick();

  void TavroSMSServer1ServerConnecting();
  void TavroSMSServer1ServerConnected();
  void TavroSMSServer1ServerCouldNotConnect();
  void TavroSMSServer1ServerDisconnected();
  void TavroSMSServer1Error(std::int32_t statuscode, AnsiString statusmessage);
  void TavroSMSServer1SMSAccepted(AnsiString smsid);
  void TavroSMSServer1SMSRejected(AnsiString smsid);
  void TavroSMSServer1SMSTransmitted(AnsiString smsid);
  void TavroSMSServer1SMSDelivered(AnsiString smsid);
  void TavroSMSServer1SMSUndeliverable(AnsiString smsid);

  // The eleven handlers under the names the description binds the component's events by.
  TMethodTable EventHandlers();
  void SetConnectionStatus(const char* text);

  TAutoSizeButton* bConnect_ = nullptr;  // its caption changes, and its width with it
  std::array<QLabel*, 2> statusPanels_{};
  // Owns the description's components. They go before the controls: QWidget's destructor, which
  // frees the controls, runs after this.
  TComponent components_{nullptr};
  TTavroSMSServer* TavroSMSServer1_ = nullptr;
};

}  // namespace tavro::demo
