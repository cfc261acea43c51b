// The window description's labels, which size themselves to their caption (AutoSize), so that
// no caption is cut, whatever font the machine substitutes for the design's "MS Sans Serif".
//
// The label keeps the top-left corner the description gave it, and its width and height follow
// the text in its font. A caption that would grow into the control to its right moves left
// instead, keeping the gap the description left between them.
#pragma once

#include <optional>

#include <QLabel>
#include <QRect>

namespace tavro::demo {

class TAutoSizeLabel : public QLabel {
 public:
  explicit TAutoSizeLabel(QWidget* parent = nullptr) : QLabel(parent) {}

 protected:
  // Before the label is first shown (its caption is set by then), and after every change of
  // font or style.
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void FitCaption();

  std::optional<QRect> designed_;  // where the description placed it
};

}  // namespace tavro::demo
