// The main window of SmsDemoAnsi: 8-bit text boxes, the full send operation with a fixed
// originator, operator and message type.
#pragma once

#include <memory>

#include "demo_common/DemoForm.h"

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
// which of the form's methods its events call). The thread needs a TavroMessagePump.
class TForm1 : public demo::TDemoForm {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

 private:
  void FormCreate() override;
  void bSendClick() override;
  // All five arguments, in their declared order.
  void TavroSMSServer1SMSReceived(WideString originator, WideString recepient, WideString messagedata,
                                  WideString messagetype, WideString operator_) override;
  // Every line reaches the log through the ANSI code page.
  void AddLog(const WideString& text) override;

  std::unique_ptr<Ui::TForm1> ui_;
};

}  // namespace tavro::demo_ansi
