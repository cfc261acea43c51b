// The main window of SmsDemoUnicode: wide-character boxes, the short send operation.
#pragma once

#include <memory>

#include "demo_common/DemoForm.h"

namespace tavro::demo_unicode {

// Generated from Unit1.ui, in this namespace: the other window's is a different class.
namespace Ui {
class TForm1;
}

// Built from Unit1.ui (the controls) and Unit1.components (the component, its settings and
// which of the form's methods its events call). The thread needs a TavroMessagePump.
class TForm1 : public demo::TDemoForm {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

 private:
  void FormCreate() override;
  void bSendClick() override;
  // Originator and text only, in their own characters.
  void TavroSMSServer1SMSReceived(WideString originator, WideString recepient, WideString messagedata,
                                  WideString messagetype, WideString operator_) override;
  void AddLog(const WideString& text) override;

  std::unique_ptr<Ui::TForm1> ui_;
};

}  // namespace tavro::demo_unicode
