#include "demo_ansi/Unit1.h"

#include "demo_common/EventLines.h"
#include "platform/AnsiCodePage.h"
#include "ui_Unit1.h"

// Kept outside the namespace because Q_INIT_RESOURCE declares a function that would otherwise be
// looked up inside it.
static void InitDescriptionResource() { Q_INIT_RESOURCE(SmsDemoAnsi); }

namespace tavro::demo_ansi {

TForm1::TForm1(QWidget* parent) : TDemoForm(parent), ui_(std::make_unique<Ui::TForm1>()) {
  ui_->setupUi(this);
  InitDescriptionResource();
  CreateForm(*ui_->bConnect, *ui_->bSend, *ui_->StatusBar1, ":/SmsDemoAnsi/Unit1.components");
}

// Defined here, where ui_Unit1.h makes Ui::TForm1 a complete type, as the unique_ptr needs to
// delete it.
TForm1::~TForm1() = default;

void TForm1::FormCreate() {
  ui_->Memo1->clear();
  ui_->Memo1->setFocus();  // the first control of the focus order
}

void TForm1::bSendClick() {
  const WideString messagedata = AnsiToWide(ui_->mSMSText->AnsiText());
  const WideString recepient = AnsiToWide(ui_->eSMSPhone->AnsiText());
  AnsiString smsid;
  TavroSMSServer1().SendSMSEx(kOriginator, recepient, kMessageType, messagedata, kOperator, smsid);
  AddLog(AnsiToWide(demo::CreatedLine(smsid)));
}

void TForm1::TavroSMSServer1SMSReceived(WideString originator, WideString recepient, WideString messagedata,
                                        WideString messagetype, WideString operator_) {
  // This line is already wide text, unlike the others, which need AnsiToWide before AddLog.
  AddLog(demo::ReceivedLineFull(originator, recepient, messagedata, messagetype, operator_));
}

void TForm1::AddLog(const WideString& text) { ui_->Memo1->AddLine(WideToAnsi(text)); }

}  // namespace tavro::demo_ansi
