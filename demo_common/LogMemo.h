// The windows' log: a text box that shows its last line at the bottom while it follows its end.
//
// QPlainTextEdit scrolls by lines but reckons how far down it goes by whole paragraphs from the
// end, and with its document's margins, so it leaves a line's room or more blank below the last
// line while lines above stay hidden, most of all once the last paragraphs wrap. This box
// scrolls back up as far as the last line still shows whole, after each new line and when it is
// resized.
#pragma once

#include <QPlainTextEdit>

namespace tavro::demo {

class TLogMemo : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit TLogMemo(QWidget* parent = nullptr);

  // Appends a new last line. The box follows it when it would have followed it anyway (its own
  // rule: the cursor is at the end).
  void AddLine(const QString& line);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool ShowsEnd() const;
  void ScrollToEnd();

  bool followsEnd_ = true;  // the last line showed when the view last settled
  bool adjusting_ = false;  // the scrolling is ours (or the resize's), not the user's
};

}  // namespace tavro::demo
