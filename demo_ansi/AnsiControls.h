// Text boxes that behave as 8-bit controls: what the user types, pastes or drops passes through
// the ANSI code page, so a character the code page cannot hold arrives as '?'.
#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>

#include "demo_common/LogMemo.h"

#include "platform/Strings.h"

namespace tavro::demo_ansi {

// QString through the ANSI code page and back.
QString ThroughAnsi(const QString& text);
AnsiString ToAnsi(const QString& text);
QString FromAnsi(const AnsiString& text);

class TAnsiEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit TAnsiEdit(QWidget* parent = nullptr);

  AnsiString AnsiText() const { return ToAnsi(text()); }

 private:
  void Narrow(const QString& edited);
};

// The log and the message box; as the log, it keeps its last line at the bottom.
class TAnsiMemo : public demo::TLogMemo {
  Q_OBJECT

 public:
  explicit TAnsiMemo(QWidget* parent = nullptr);

  // The text with its lines joined with CR LF, as an 8-bit memo gives it.
  AnsiString AnsiText() const;
  // Appends a new last line.
  void AddLine(const AnsiString& line);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;
};

}  // namespace tavro::demo_ansi
