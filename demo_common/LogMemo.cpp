#include "demo_common/LogMemo.h"

#include <QScrollBar>
#include <QTextCursor>

namespace tavro::demo {

TLogMemo::TLogMemo(QWidget* parent) : QPlainTextEdit(parent) {
  // The wheel, the keys or typing moved the view: follow the end only if it still shows.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    if (!adjusting_) followsEnd_ = ShowsEnd();
  });
}

void TLogMemo::AddLine(const QString& line) {
  // Follow the new line when the end shows now, as QPlainTextEdit means to; its own test counts
  // the document's bottom margin too, so it would stop following once this box moved the end
  // into that margin.
  const bool follow = ShowsEnd();
  adjusting_ = true;
  appendPlainText(line);
  adjusting_ = false;
  if (follow) {
    ScrollToEnd();
  } else {
    followsEnd_ = false;
  }
}

void TLogMemo::resizeEvent(QResizeEvent* event) {
  const bool follow = followsEnd_;
  adjusting_ = true;
  QPlainTextEdit::resizeEvent(event);
  adjusting_ = false;
  if (follow) ScrollToEnd();
}

bool TLogMemo::ShowsEnd() const {
  QTextCursor end(document());
  end.movePosition(QTextCursor::End);
  const QRect last = cursorRect(end);
  return last.top() >= 0 && last.bottom() < viewport()->height();
}

void TLogMemo::ScrollToEnd() {
  QScrollBar& bar = *verticalScrollBar();
  adjusting_ = true;
  bar.setValue(bar.maximum());
  // One line up at a time (lines in other scripts may be taller), while the last one still fits.
  while (bar.value() > bar.minimum()) {
    bar.setValue(bar.value() - 1);
    if (!ShowsEnd()) {
      bar.setValue(bar.value() + 1);
      break;
    }
  }
  adjusting_ = false;
  followsEnd_ = true;
}

}  // namespace tavro::demo
