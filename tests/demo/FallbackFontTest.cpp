// Both windows on a machine whose only font is DejaVu Sans, wider than the design's "MS Sans
// Serif" and its metric-compatible substitutes: every label shows its whole caption, and no
// control covers it; every button leaves its caption a margin; the log keeps its last line at
// the bottom when its lines wrap.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>

#include <memory>
#include <string>

#include "demo_ansi/Unit1.h"
#include "demo_unicode/Unit1.h"
#include "qtloop/TavroMessagePump.h"
#include "tests/demo/FormTestKit.h"
#include "tests/driver_double/DriverDouble.h"

namespace tavro {
namespace {

// Every label of the form, with what would hide part of its caption.
void ExpectEveryCaptionWhole(QMainWindow& form) {
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const QList<QLabel*> labels = form.findChildren<QLabel*>();
  ASSERT_GE(labels.size(), 5) << "Label1 to Label3 and the two status panels";
  for (QLabel* label : labels) {
    SCOPED_TRACE(label->objectName().toStdString() + " \"" + label->text().toStdString() + "\"");
    EXPECT_EQ(QFontInfo(label->font()).family(), "DejaVu Sans");
    const QFontMetrics metrics(label->font());
    EXPECT_GE(label->contentsRect().width(), metrics.horizontalAdvance(label->text()));
    EXPECT_GE(label->contentsRect().height(), metrics.height());
    // Nothing placed beside it reaches into it.
    for (QObject* object : label->parentWidget()->children()) {
      auto* sibling = qobject_cast<QWidget*>(object);
      if (sibling == nullptr || sibling == label || !sibling->isVisible()) continue;
      EXPECT_FALSE(sibling->geometry().intersects(label->geometry()))
          << "covered by " << sibling->objectName().toStdString();
    }
  }
}

TEST(FallbackFont, EveryCaptionOfTheUnicodeWindowIsWhole) {
  DriverDouble::Get().Reset();
  demo_unicode::TForm1 form;
  ExpectEveryCaptionWhole(form);
}

TEST(FallbackFont, EveryCaptionOfTheAnsiWindowIsWhole) {
  DriverDouble::Get().Reset();
  demo_ansi::TForm1 form;
  ExpectEveryCaptionWhole(form);
}

TEST(FallbackFont, LabelsFollowALaterChangeOfFont) {
  DriverDouble::Get().Reset();
  demo_unicode::TForm1 form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  auto& phone = test::Child<QLabel>(form, "Label2");
  const int before = phone.width();
  QFont larger = form.font();
  larger.setPixelSize(14);
  form.setFont(larger);
  QCoreApplication::processEvents();  // the layouts' requests, as the event loop would
  EXPECT_GT(phone.width(), before);
  ExpectEveryCaptionWhole(form);
}

// The room a caption leaves on each side, from the edge of the button's frame: less and its
// first and last letters touch the frame.
constexpr int kButtonMargin = 3;

// Each button of the form keeps its place and its designed 73 x 24 where its caption fits, and
// grows to the right where it does not, into nothing beside it.
void ExpectButtonsFitTheirCaptions(QMainWindow& form) {
  const QList<QPushButton*> buttons = form.findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 2) << "bConnect and bSend";
  for (QPushButton* button : buttons) {
    SCOPED_TRACE(button->objectName().toStdString() + " \"" + button->text().toStdString() + "\"");
    const int caption = QFontMetrics(button->font()).horizontalAdvance(button->text());
    EXPECT_GE(button->width() - caption, 2 * kButtonMargin) << "the caption is " << caption << " wide";
    EXPECT_EQ(button->height(), 24);
    EXPECT_TRUE(button->parentWidget()->rect().contains(button->geometry()));
    for (QObject* object : button->parentWidget()->children()) {
      auto* sibling = qobject_cast<QWidget*>(object);
      if (sibling == nullptr || sibling == button || !sibling->isVisible()) continue;
      EXPECT_FALSE(sibling->geometry().intersects(button->geometry()))
          << "runs into " << sibling->objectName().toStdString();
    }
  }
}

TEST(FallbackFont, ButtonsSizeToTheirCaptionWithAMargin) {
  for (const bool unicode : {true, false}) {
    SCOPED_TRACE(unicode ? "SmsDemoUnicode" : "SmsDemoAnsi");
    DriverDouble::Get().Reset();
    std::unique_ptr<demo::TDemoForm> form;
    if (unicode) {
      form = std::make_unique<demo_unicode::TForm1>();
    } else {
      form = std::make_unique<demo_ansi::TForm1>();
    }
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    auto& connect = test::Child<QPushButton>(*form, "bConnect");
    const QPoint place = connect.pos();
    ExpectButtonsFitTheirCaptions(*form);
    EXPECT_EQ(connect.width(), 73) << "\"Connect\" fits the designed width";

    connect.click();
    ASSERT_EQ(connect.text(), "Disconnect");
    ExpectButtonsFitTheirCaptions(*form);
    EXPECT_GT(connect.width(), 73) << "\"Disconnect\" is wider in DejaVu Sans";
    EXPECT_EQ(connect.pos(), place);

    connect.click();
    ASSERT_EQ(connect.text(), "Connect");
    EXPECT_EQ(connect.width(), 73) << "back to the designed width";
  }
}

// Where the log's first and last lines are, in its viewport.
struct LogView {
  QRect first, last;
  int height;
};

LogView ViewOf(const QPlainTextEdit& log) {
  QTextCursor start(log.document());
  QTextCursor end(log.document());
  end.movePosition(QTextCursor::End);
  return {log.cursorRect(start), log.cursorRect(end), log.viewport()->height()};
}

// The last line is whole in view; lines above it are hidden only when there is no room for them,
// so what stays blank below it is less than a line.
void ExpectTheLastLineAtTheBottom(const QPlainTextEdit& log) {
  const LogView view = ViewOf(log);
  SCOPED_TRACE("first line at " + std::to_string(view.first.top()) + ", last at " + std::to_string(view.last.top()) +
               "-" + std::to_string(view.last.bottom()) + " in " + std::to_string(view.height));
  EXPECT_GE(view.last.top(), 0);
  EXPECT_LT(view.last.bottom(), view.height) << "the last line is cut or out of view";
  if (view.first.top() < 0) {
    EXPECT_LT(view.height - 1 - view.last.bottom(), view.last.height())
        << "lines above are hidden while a line's room stays blank below the last";
  }
}

// Lines as a session brings them, each checked as it comes, then the window made taller and
// shorter again: lines that wrap once or twice in the Unicode window (long lines run on in the
// ANSI one), and short ones between them.
void ExpectTheLogToFollowItsEnd(demo::TDemoForm& form, const char* logName) {
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  auto& log = test::Child<QPlainTextEdit>(form, logName);
  const std::int32_t instance = form.TavroSMSServer1().InstanceNumber();
  const std::string reason = "the message engine closed the link while the message was on its way to it";
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE("after line " + std::to_string(i + 1));
    if (i % 3 == 2) {
      DriverDouble::Get().Notify(instance, "sendSuccess", (std::to_string(4700 + i) + ";a0f3").c_str());
    } else {
      DriverDouble::Get().Notify(instance, "unknownError", (i % 3 == 0 ? reason : reason + ", " + reason).c_str());
    }
    ExpectTheLastLineAtTheBottom(log);
  }
  ASSERT_LT(ViewOf(log).first.top(), 0) << "the lines fill more than the log";

  for (const int height : {500, 360, 328}) {
    SCOPED_TRACE("window " + std::to_string(height) + " high");
    form.resize(form.width(), height);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.height() == height; }, test::kWaitMs));
    QCoreApplication::processEvents();
    ExpectTheLastLineAtTheBottom(log);
  }

  // Scrolled back to the first line, as with the wheel, it stays there when another line comes.
  log.verticalScrollBar()->setValue(0);
  DriverDouble::Get().Notify(instance, "sendSuccess", "4799;a0f3");
  EXPECT_EQ(log.verticalScrollBar()->value(), 0);
  EXPECT_GT(ViewOf(log).last.top(), ViewOf(log).height) << "the new line is below, out of view";
}

TEST(FallbackFont, TheUnicodeLogKeepsItsLastLineAtTheBottomWhenLinesWrap) {
  DriverDouble::Get().Reset();
  demo_unicode::TForm1 form;
  ExpectTheLogToFollowItsEnd(form, "memo1");
}

TEST(FallbackFont, TheAnsiLogKeepsItsLastLineAtTheBottom) {
  DriverDouble::Get().Reset();
  demo_ansi::TForm1 form;
  ExpectTheLogToFollowItsEnd(form, "Memo1");
}

}  // namespace
}  // namespace tavro

// A fontconfig setup that knows DejaVu Sans and nothing else, made before Qt reads any font.
int main(int argc, char** argv) {
  QTemporaryDir fonts;
  if (!fonts.isValid()) return 2;
  const QString dir = fonts.path();
  QFile::link(QStringLiteral(TAVRO_DEJAVU_SANS), dir + "/DejaVuSans.ttf");
  QFile config(dir + "/fonts.conf");
  if (!config.open(QIODevice::WriteOnly)) return 2;
  config.write(("<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>" + dir + "</dir>\n  <cachedir>" + dir +
                "/cache</cachedir>\n</fontconfig>\n")
                   .toUtf8());
  config.close();
  qputenv("FONTCONFIG_FILE", config.fileName().toLocal8Bit());
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

  QApplication application(argc, argv);
  tavro::TavroMessagePump pump;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
