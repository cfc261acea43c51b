#include "demo_common/DemoForm.h"

#include <QLabel>
#include <QPushButton>
#include <QStatusBar>

#include "demo_common/AutoSizeButton.h"
#include "demo_common/EventLines.h"
#include "demo_common/FormSupport.h"
#include "platform/AnsiCodePage.h"

namespace tavro::demo {

TDemoForm::TDemoForm(QWidget* parent) : QMainWindow(parent) {}

TDemoForm::~TDemoForm() = default;

void TDemoForm::CreateForm(TAutoSizeButton& bConnect, QPushButton& bSend, QStatusBar& statusBar,
                           const QString& descriptionResource) {
  UseDesignFont(*this);
  move(192, 124);
  bConnect_ = &bConnect;
  statusPanels_ = CreateStatusPanels(statusBar);
  connect(&bConnect, &QPushButton::clicked, this, &TDemoForm::bConnectClick);
  connect(&bSend, &QPushButton::clicked, this, &TDemoForm::bSendClick);
  TavroSMSServer1_ = &LoadComponents(descriptionResource, components_, EventHandlers(), "TavroSMSServer1");
  FormCreate();
}

QString TDemoForm::StatusPanelText(int index) const {
  return statusPanels_.at(static_cast<std::size_t>(index))->text();
}

void TDemoForm::bConnectClick() {
  if (bConnect_->text() == kCaptionConnect) {
    TavroSMSServer1_->SetActive(true);
    bConnect_->setText(kCaptionDisconnect);
  } else {
    TavroSMSServer1_->SetActive(false);
    bConnect_->setText(kCaptionConnect);
  }
}

void TDemoForm::TavroSMSServer1ServerConnecting() {
  AddLog(AnsiToWide(ConnectingLine(TavroSMSServer1_->ServerIP, TavroSMSServer1_->ServerPort)));
  SetConnectionStatus(kStatusConnecting);
}

void TDemoForm::TavroSMSServer1ServerConnected() {
  AddLog(AnsiToWide(ConnectedLine(TavroSMSServer1_->ServerIP, TavroSMSServer1_->ServerPort)));
  SetConnectionStatus(kStatusConnected);
}

void TDemoForm::TavroSMSServer1ServerCouldNotConnect() {
  AddLog(AnsiToWide(CouldNotConnectLine(TavroSMSServer1_->ServerIP, TavroSMSServer1_->ServerPort)));
  bConnect_->setText(kCaptionConnect);
  SetConnectionStatus(kStatusNotConnected);
}

void TDemoForm::TavroSMSServer1ServerDisconnected() {
  AddLog(AnsiToWide(DisconnectedLine(TavroSMSServer1_->ServerIP, TavroSMSServer1_->ServerPort)));
  SetConnectionStatus(kStatusNotConnected);
  bConnect_->setText(kCaptionConnect);
}

void TDemoForm::TavroSMSServer1Error(std::int32_t statuscode, AnsiString statusmessage) {
  AddLog(AnsiToWide(ErrorLine(statuscode, statusmessage)));
}

void TDemoForm::TavroSMSServer1SMSAccepted(AnsiString smsid) { AddLog(AnsiToWide(AcceptedLine(smsid))); }
void TDemoForm::TavroSMSServer1SMSRejected(AnsiString smsid) { AddLog(AnsiToWide(RejectedLine(smsid))); }
void TDemoForm::TavroSMSServer1SMSTransmitted(AnsiString smsid) { AddLog(AnsiToWide(TransmittedLine(smsid))); }
void TDemoForm::TavroSMSServer1SMSDelivered(AnsiString smsid) { AddLog(AnsiToWide(DeliveredLine(smsid))); }
void TDemoForm::TavroSMSServer1SMSUndeliverable(AnsiString smsid) { AddLog(AnsiToWide(UndeliverableLine(smsid))); }

TMethodTable TDemoForm::EventHandlers() {
  TMethodTable methods;
  methods.Add<TNotificationEvent>("TavroSMSServer1ServerConnecting", [this] { TavroSMSServer1ServerConnecting(); });
  methods.Add<TNotificationEvent>("TavroSMSServer1ServerConnected", [this] { TavroSMSServer1ServerConnected(); });
  methods.Add<TNotificationEvent>("TavroSMSServer1ServerCouldNotConnect",
                                  [this] { TavroSMSServer1ServerCouldNotConnect(); });
  methods.Add<TNotificationEvent>("TavroSMSServer1ServerDisconnected", [this] { TavroSMSServer1ServerDisconnected(); });
  methods.Add<TNotificationEventWithStatus>(
      "TavroSMSServer1Error", [this](std::int32_t code, AnsiString message) { TavroSMSServer1Error(code, message); });
  methods.Add<TSMSSendEvent>("TavroSMSServer1SMSAccepted", [this](AnsiString id) { TavroSMSServer1SMSAccepted(id); });
  methods.Add<TSMSSendEvent>("TavroSMSServer1SMSRejected", [this](AnsiString id) { TavroSMSServer1SMSRejected(id); });
  methods.Add<TSMSSendEvent>("TavroSMSServer1SMSTransmitted",
                             [this](AnsiString id) { TavroSMSServer1SMSTransmitted(id); });
  methods.Add<TSMSSendEvent>("TavroSMSServer1SMSDelivered", [this](AnsiString id) { TavroSMSServer1SMSDelivered(id); });
  methods.Add<TSMSSendEvent>("TavroSMSServer1SMSUndeliverable",
                             [this](AnsiString id) { TavroSMSServer1SMSUndeliverable(id); });
  methods.Add<TSMSReceivedEvent>("TavroSMSServer1SMSReceived",
                                 [this](WideString o, WideString r, WideString m, WideString t, WideString op) {
                                   TavroSMSServer1SMSReceived(o, r, m, t, op);
                                 });
  return methods;
}

void TDemoForm::SetConnectionStatus(const char* text) { statusPanels_[1]->setText(text); }

}  // namespace tavro::demo
