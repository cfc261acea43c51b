// The main window of SmsDemoAnsi: 8-bit text boxes, the full send operation with a fixed
// originator, operator and message type.
#pragma once

#include <array>
#include <memory>

#include <QMainWindow>

#include "component/TavroSMSServer.h"
#include "demo_common/FormSupport.h"
#include "platform/Component.h"

class QLabel;

namespace tavro::demo_ansi {

// Generated from Unit1.ui, in this namespace: the other window's is a different class.
namespace Ui {
class TForm1;
}

// What bSendClick passes besides the two boxes' texts.
inline constexpr const char16_t* kOriginator = u"+19995550103";
inline constexpr const char16_t* kMessageType = u"SMS:TEXT";
inline constexpr const char16_t* kOperator = u"myOperator";

// Built from Unit1.ui (the controls) and Unit1.components (the component, its settings and
// which of the methods below its events call). The thread needs a TavroMessagePump.
class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  TTavroSMSServer& TavroSMSServer1() const { return *TavroSMSServer1_; }
  QString StatusPanelText(int index) const;

 private:
  template <class Form>
  friend TMethodTable demo::ComponentEventHandlers(Form&);

  void FormCreate();
  void bConnectClick();
  void bSendClick();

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
  void TavroSMSServer1SMSReceived(WideString originator, WideString recepient, WideString messagedata,
                                  WideString messagetype, WideString operator_);

  // Every line reaches the log through the ANSI code page.
  void AddLog(const WideString& text);
  void SetConnectionStatus(const char* text);

  std::unique_ptr<Ui::TForm1> ui_;
  std::array<QLabel*, 2> statusPanels_{};
  // Owns the description's components; declared last, so they go before the controls do.
  TComponent components_{nullptr};
  TTavroSMSServer* TavroSMSServer1_ = nullptr;
};

}  // namespace tavro::demo_ansi
