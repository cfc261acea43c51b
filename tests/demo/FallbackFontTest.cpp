// Both windows on a machine whose only font is DejaVu Sans, wider than the design's "MS Sans
// Serif" and its metric-compatible substitutes: every label shows its whole caption, and no
// control covers it; every button leaves its caption a margin.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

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
