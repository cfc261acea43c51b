#include "demo_ansi/Unit1.h"

#include <QLabel>

#include "demo_common/EventLines.h"
#include "demo_common/FormSupport.h"
#include "platform/AnsiCodePage.h"
#include "ui_Unit1.h"

static void InitDescriptionResource() { Q_INIT_RESOURCE(SmsDemoAnsi); }

namespace tavro::demo_ansi {

TForm1::TForm1(QWidget* parent) : QMainWindow(parent), ui_(std::make_unique<Ui::TForm1>()) {
  ui_->setupUi(this);
  demo::UseDesignFont(*this);
  move(192, 124);
  statusPanels_ = demo::CreateStatusPanels(*ui_->StatusBar1);
  connect(ui_->bConnect, &QPushButton::clicked, this, &TForm1::bConnectClick);
  connect(ui_->bSend, &QPushButton::clicked, this, &TForm1::bSendClick);

  const TMethodTable methods = demo::ComponentEventHandlers(*this);
  InitDescriptionResource();
  TavroSMSServer1_ = &demo::LoadComponents(":/SmsDemoAnsi/Unit1.components", components_, methods, "TavroSMSServer1");
  FormCreate();
}

TForm1::~TForm1() = default;

QString TForm1::StatusPanelText(int index) const { return statusPanels_.at(static_cast<std::size_t>(index))->text(); }

void TForm1::FormCreate() {
  ui_->Memo1->clear();
  ui_->Memo1->setFocus();  // the first control of the focus order
}

void TForm1::bConnectClick() {
  if (ui_->bConnect->text() == demo::kCaptionConnect) {
    TavroSMSServer1_->SetActive(true);
    ui_->bConnect->setText(demo::kCaptionDisconnect);
  } else {
    TavroSMSServer1_->SetActive(false);
    ui_->bConnect->setText(demo::kCaptionConnect);
  }
}

void TForm1::bSendClick() {
  const WideString messagedata = AnsiToWide(ui_->mSMSText->AnsiText());
  const WideString recepient = AnsiToWide(ui_->eSMSPhone->AnsiText());
  AnsiString smsid;
  TavroSMSServer1_->SendSMSEx(kOriginator, recepient, kMessageType, messagedata, kOperator, smsid);
  AddLog(AnsiToWide(demo::CreatedLine(smsid)));
}

void TForm1::TavroSMSServer1ServerConnecting() {
  AddLog(AnsiToWide(demo::ConnectingLine(TavroSMSServer1_->ServerIP, TavroSMSServer1_->ServerPort)));
  SetConnectionStatus(demo::kStatusConnecting);
}

void TForm1::TavroSMSServer1ServerConnected() {
  AddLog(AnsiToWide(demo::ConnectedLine(TavroSMSServer1_->ServerIP, TavroSMSServer1_->ServerPort)));
  SetConnectionStatus(demo::kStatusConnected);
}

void TForm1::TavroSMSServer1ServerCouldNotConnect() {
  AddLog(AnsiToWide(demo::CouldNotConnectLine(TavroSMSServer1_->ServerIP, TavroSMSServer1_->ServerPort)));
  ui_->bConnect->setText(demo::kCaptionConnect);
  SetConnectionStatus(demo::kStatusNotConnected);
}

void TForm1::TavroSMSServer1ServerDisconnected() {
  AddLog(AnsiToWide(demo::DisconnectedLine(TavroSMSServer1_->ServerIP, TavroSMSServer1_->ServerPort)));
  SetConnectionStatus(demo::kStatusNotConnected);
  ui_->bConnect->setText(demo::kCaptionConnect);
}

void TForm1::TavroSMSServer1Error(std::int32_t statuscode, AnsiString statusmessage) {
  AddLog(AnsiToWide(demo::ErrorLine(statuscode, statusmessage)));
}

void TForm1::TavroSMSServer1SMSAccepted(AnsiString smsid) { AddLog(AnsiToWide(demo::AcceptedLine(smsid))); }
void TForm1::TavroSMSServer1SMSRejected(AnsiString smsid) { AddLog(AnsiToWide(demo::RejectedLine(smsid))); }
void TForm1::TavroSMSServer1SMSTransmitted(AnsiString smsid) { AddLog(AnsiToWide(demo::TransmittedLine(smsid))); }
void TForm1::TavroSMSServer1SMSDelivered(AnsiString smsid) { AddLog(AnsiToWide(demo::DeliveredLine(smsid))); }
void TForm1::TavroSMSServer1SMSUndeliverable(AnsiString smsid) { AddLog(AnsiToWide(demo::UndeliverableLine(smsid))); }

void TForm1::TavroSMSServer1SMSReceived(WideString originator, WideString recepient, WideString messagedata,
                                        WideString messagetype, WideString operator_) {
  AddLog(demo::ReceivedLineFull(originator, recepient, messagedata, messagetype, operator_));
}

void TForm1::AddLog(const WideString& text) { ui_->Memo1->AddLine(WideToAnsi(text)); }

void TForm1::SetConnectionStatus(const char* text) { statusPanels_[1]->setText(text); }

}  // namespace tavro::demo_ansi
