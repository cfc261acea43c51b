#include "demo_common/AutoSizeLabel.h"

#include <algorithm>

#include <QEvent>

namespace tavro::demo {

namespace {

// The nearest sibling that starts right of the label's left edge on the same rows, if any.
const QWidget* ControlToTheRight(const QWidget& label, const QRect& place) {
  const QWidget* nearest = nullptr;
  for (const QObject* object : label.parentWidget()->children()) {
    const auto* widget = qobject_cast<const QWidget*>(object);
    if (widget == nullptr || widget == &label || widget->isWindow()) continue;
    const QRect other = widget->geometry();
    const bool sameRows = other.top() <= place.bottom() && other.bottom() >= place.top();
    if (!sameRows || other.left() <= place.left()) continue;
    if (nearest == nullptr || other.left() < nearest->x()) nearest = widget;
  }
  return nearest;
}

}  // namespace

bool TAutoSizeLabel::event(QEvent* event) {
  const bool handled = QLabel::event(event);
  if (event->type() == QEvent::Polish) FitCaption();
  return handled;
}

void TAutoSizeLabel::changeEvent(QEvent* event) {
  // QLabel forgets its size for the old font here, so the new size comes after it.
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) FitCaption();
}

void TAutoSizeLabel::FitCaption() {
  if (parentWidget() == nullptr) return;
  if (!designed_) designed_ = geometry();
  QRect place(designed_->topLeft(), sizeHint());
  if (const QWidget* next = ControlToTheRight(*this, *designed_)) {
    const int gap = std::max(0, next->x() - (designed_->x() + designed_->width()));
    const int limit = next->x() - gap;
    if (place.x() + place.width() > limit) place.moveLeft(std::max(0, limit - place.width()));
  }
  setGeometry(place);
}

}  // namespace tavro::demo
