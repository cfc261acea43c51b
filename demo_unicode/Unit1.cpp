#include "demo_unicode/Unit1.h"

#include "demo_common/EventLines.h"
#include "demo_common/FormSupport.h"
#include "platform/AnsiCodePage.h"
#include "qtloop/QtText.h"
#include "ui_Unit1.h"

static void InitDescriptionResource() { Q_INIT_RESOURCE(SmsDemoUnicode); }

namespace tavro::demo_unicode {

namespace {

// The message box's text as the component expects it: lines joined with CR LF. toRawText()
// keeps characters such as the no-break space that toPlainText() would replace.
WideString MemoText(const QPlainTextEdit& memo) {
  QString text = memo.document()->toRawText();
  text.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
  text.replace(QChar::LineSeparator, QStringLiteral("\r\n"));
  return ToWideString(text);
}

}  // namespace

TForm1::TForm1(QWidget* parent) : TDemoForm(parent), ui_(std::make_unique<Ui::TForm1>()) {
  ui_->setupUi(this);
  InitDescriptionResource();
  CreateForm(*ui_->bConnect, *ui_->bSend, *ui_->StatusBar1, ":/SmsDemoUnicode/Unit1.components");
}

TForm1::~TForm1() = default;

void TForm1::FormCreate() {
  ui_->memo1->clear();
  ui_->bSend->setFocus();  // the first control of the focus order
}

void TForm1::bSendClick() {
  const WideString messagedata = MemoText(*ui_->mSMSText);
  const WideString recepient = ToWideString(ui_->eSMSPhone->text());
  AnsiString smsid;
  TavroSMSServer1().SendSMS(recepient, messagedata, smsid);
  AddLog(AnsiToWide(demo::CreatedLine(smsid)));
}

void TForm1::TavroSMSServer1SMSReceived(WideString originator, WideString /*recepient*/, WideString messagedata,
                                        WideString /*messagetype*/, WideString /*operator_*/) {
  AddLog(demo::ReceivedLine(originator, messagedata));
}

void TForm1::AddLog(const WideString& text) { ui_->memo1->AddLine(demo::LogText(text)); }

}  // namespace tavro::demo_unicode
