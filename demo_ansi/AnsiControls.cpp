/*
 * Keeps what a user enters in two Qt text widgets within the ANSI code page by converting it to
 * ANSI and back. The line edit corrects its text after an edit, while the memo narrows keys,
 * input-method commits and pasted text before its base class inserts them.
 */
#include "demo_ansi/AnsiControls.h"

#include <algorithm>

#include <QKeyEvent>
#include <QMimeData>

#include "platform/AnsiCodePage.h"
#include "qtloop/QtText.h"

namespace tavro::demo_ansi {

AnsiString ToAnsi(const QString& text) { return WideToAnsi(ToWideString(text)); }
QString FromAnsi(const AnsiString& text) { return ToQString(AnsiToWide(text)); }
QString ThroughAnsi(const QString& text) { return FromAnsi(ToAnsi(text)); }

TAnsiEdit::TAnsiEdit(QWidget* parent) : QLineEdit(parent) {
  // textEdited comes for the user's changes only (typing, pasting, dropping), after the fact.
  connect(this, &QLineEdit::textEdited, this, &TAnsiEdit::Narrow);
}

void TAnsiEdit::Narrow(const QString& edited) {
  const QString narrowed = ThroughAnsi(edited);
  if (narrowed == edited) return;
  const int cursor = cursorPosition();
  // setText emits no textEdited, so this does not call itself again. It moves the cursor to the
  // end, hence the position saved before it and clamped after it.
  setText(narrowed);
  setCursorPosition(std::min(cursor, static_cast<int>(narrowed.size())));
}

TAnsiMemo::TAnsiMemo(QWidget* parent) : TLogMemo(parent) {}

AnsiString TAnsiMemo::AnsiText() const {
  // Raw text marks paragraph ends with U+2029 and breaks inside a paragraph with U+2028; both
  // become CR LF before the conversion, which could lose them.
  QString text = document()->toRawText();
  text.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
  text.replace(QChar::LineSeparator, QStringLiteral("\r\n"));
  return ToAnsi(text);
}

void TAnsiMemo::AddLine(const AnsiString& line) {
  QString text = FromAnsi(line);
  // Pairs go first: replacing lone CRs earlier would turn one CR LF into two line breaks.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  TLogMemo::AddLine(text);
}

void TAnsiMemo::keyPressEvent(QKeyEvent* event) {
  const QString narrowed = ThroughAnsi(event->text());
  if (narrowed == event->text()) return TLogMemo::keyPressEvent(event);
  QKeyEvent replacement(event->type(), event->key(), event->modifiers(), event->nativeScanCode(),
                        event->nativeVirtualKey(), event->nativeModifiers(), narrowed, event->isAutoRepeat(),
                        event->count());
  TLogMemo::keyPressEvent(&replacement);
  // Qt reads the accepted flag from the original event to decide whether the parent widget gets
  // the key.
  event->setAccepted(replacement.isAccepted());
}

void TAnsiMemo::inputMethodEvent(QInputMethodEvent* event) {
  const QString narrowed = ThroughAnsi(event->commitString());
  if (narrowed == event->commitString()) return TLogMemo::inputMethodEvent(event);
  // The preedit text passes unchanged; it is provisional, and the commit string is what enters the
  // document.
  QInputMethodEvent replacement(event->preeditString(), event->attributes());
  replacement.setCommitString(narrowed, event->replacementStart(), event->replacementLength());
  TLogMemo::inputMethodEvent(&replacement);
  event->setAccepted(replacement.isAccepted());
}

void TAnsiMemo::insertFromMimeData(const QMimeData* source) {
  if (source == nullptr || !source->hasText()) return TLogMemo::insertFromMimeData(source);
  // The copy carries plain text alone, so HTML or other formats offered beside it are dropped.
  QMimeData narrowed;
  narrowed.setText(ThroughAnsi(source->text()));
  TLogMemo::insertFromMimeData(&narrowed);
}

}  // namespace tavro::demo_ansi
