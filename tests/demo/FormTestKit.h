// What the window tests share: finding controls by name, reading the log, walking the focus
// chain with the Tab key, and bounded waits.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QRect>
#include <QStatusBar>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <string>
#include <vector>

namespace tavro::test {

inline constexpr int kWaitMs = 10000;

template <class W = QWidget>
W& Child(QWidget& form, const char* name) {
  W* widget = form.findChild<W*>(name);
  if (widget == nullptr) throw std::runtime_error(std::string("no control named ") + name);
  return *widget;
}

inline std::vector<std::string> Lines(const QPlainTextEdit& log) {
  std::vector<std::string> lines;
  if (log.document()->isEmpty()) return lines;
  for (const QString& line : log.toPlainText().split('\n')) lines.push_back(line.toStdString());
  return lines;
}

// Index of the first line that starts with prefix, or -1.
inline int IndexOf(const std::vector<std::string>& lines, const std::string& prefix) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
  }
  return -1;
}

// Waits, dispatching Qt's events and so the component's messages, until the log has a line
// that starts with prefix.
inline bool WaitForLine(const QPlainTextEdit& log, const std::string& prefix, int timeoutMs = kWaitMs) {
  return QTest::qWaitFor([&] { return IndexOf(Lines(log), prefix) >= 0; }, timeoutMs);
}

// The object names of the controls that Tab visits, starting from first, until it comes back.
inline std::vector<std::string> TabOrder(QWidget& form, QWidget& first) {
  form.show();
  form.activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
  first.setFocus(Qt::TabFocusReason);
  std::vector<std::string> order;
  for (int i = 0; i < 12; ++i) {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr) break;
    if (!order.empty() && focus == &first) break;
    order.push_back(focus->objectName().toStdString());
    QTest::keyClick(focus, Qt::Key_Tab);
  }
  return order;
}

// Where a control sits relative to another widget (its parent's client area, or the form).
inline QRect GeometryIn(const QWidget& widget, const QWidget& relativeTo) {
  return QRect(widget.mapTo(&relativeTo, QPoint(0, 0)), widget.size());
}

// How much taller than the designed 19 pixels the status bar is: it takes the height its panels'
// text needs in the font at hand, and the log above it gives up the difference.
inline int StatusBarGrowth(QWidget& form) {
  auto& bar = *form.findChild<QStatusBar*>("StatusBar1");
  EXPECT_EQ(bar.height(), bar.minimumSizeHint().height()) << "the status bar follows its text";
  return bar.height() - 19;
}

struct Placement {
  const char* name;
  const char* parent;  // nullptr: the form
  QRect rect;
};

}  // namespace tavro::test
