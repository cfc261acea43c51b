#include "demo_common/AutoSizeButton.h"

#include <algorithm>

#include <QEvent>
#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionButton>

namespace tavro::demo {

void TAutoSizeButton::setText(const QString& text) {
  QPushButton::setText(text);
  FitCaption();
}

bool TAutoSizeButton::event(QEvent* event) {
  const bool handled = QPushButton::event(event);
  if (event->type() == QEvent::Polish) FitCaption();
  return handled;
}

void TAutoSizeButton::changeEvent(QEvent* event) {
  QPushButton::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) FitCaption();
}

void TAutoSizeButton::FitCaption() {
  // Before it is polished the button has neither its style nor its font for good.
  if (parentWidget() == nullptr || !testAttribute(Qt::WA_WState_Polished)) return;
  if (!designed_) designed_ = geometry();
  // What the style puts around a push button's caption, as it reckons its size, without the
  // smallest width some styles give every button, which the design's sizes do not follow.
  QStyleOptionButton option;
  initStyleOption(&option);
  int room = style()->pixelMetric(QStyle::PM_ButtonMargin, &option, this) +
             2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
  if (option.features & (QStyleOptionButton::AutoDefaultButton | QStyleOptionButton::DefaultButton)) {
    room += 2 * style()->pixelMetric(QStyle::PM_ButtonDefaultIndicator, &option, this);
  }
  const int needed = fontMetrics().horizontalAdvance(text()) + room;
  setGeometry(QRect(designed_->topLeft(), QSize(std::max(designed_->width(), needed), designed_->height())));
}

}  // namespace tavro::demo
