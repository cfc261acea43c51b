// The windows' push buttons, which grow to their caption when it would not fit the designed
// width with room to spare, so that no letter touches the frame, whatever font the machine
// substitutes for the design's "MS Sans Serif".
//
// The button keeps the place and the height the description gave it, and never gets narrower
// than its designed width: a caption that fits leaves the design as it is. A wider caption
// widens it to the right by what the style puts around a push button's caption.
#pragma once

#include <optional>

#include <QPushButton>
#include <QRect>

namespace tavro::demo {

class TAutoSizeButton : public QPushButton {
 public:
  explicit TAutoSizeButton(QWidget* parent = nullptr) : QPushButton(parent) {}

  // Sets the caption and fits the button to it. QAbstractButton::setText tells the button
  // nothing, so the windows set their captions through this one.
  void setText(const QString& text);

 protected:
  // Before the button is first shown (its caption is set by then), and after every change of
  // font or style.
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void FitCaption();

  std::optional<QRect> designed_;  // where the description placed it
};

}  // namespace tavro::demo
