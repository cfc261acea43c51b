// SmsDemoUnicode's window with the real driver and tavro-engine on a free loopback port: a
// whole session as a user would click through it, a gateway that is not there, and a message
// in other scripts coming back intact from the echo number.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "demo_unicode/Unit1.h"
#include "qtloop/QtText.h"
#include "tests/demo/FormTestKit.h"
#include "tests/support/EngineProcess.h"

namespace tavro {
namespace {

using test::Child;
using test::IndexOf;
using test::Lines;
using ::testing::ElementsAre;

// Runs the Unicode window through real exchanges with an engine that belongs to the test. SetUp
// points the component at the engine's port before anything connects, Connect clicks the button
// and waits for the log to confirm, and the tests then send and read the log. Events arrive
// through Qt's loop, so a test has to wait for a log line before it checks what follows from it.
class UnicodeEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<demo_unicode::TForm1>();
    form->TavroSMSServer1().ServerPort = engine.Port();
    address = "127.0.0.1:" + std::to_string(engine.Port());
  }

  QPlainTextEdit& Log() { return Child<QPlainTextEdit>(*form, "memo1"); }
  QPushButton& Button(const char* name) { return Child<QPushButton>(*form, name); }

  // A failed ASSERT leaves by a plain return, so this helper must return void, and the failure
  // ends the helper but not the test that called it.
  void Connect() {
    Button("bConnect").click();
    ASSERT_TRUE(test::WaitForLine(Log(), "Connected to ")) << Log().toPlainText().toStdString();
  }

  // Declared before the window because members are destroyed in reverse order: the window and its
  // component go first, while the engine is still there.
  test::EngineProcess engine;
  std::unique_ptr<demo_unicode::TForm1> form;
  std::string address;
};

TEST_F(UnicodeEngineTest, ConnectSendTheInitialTextsAndDisconnect) {
  Connect();
  EXPECT_EQ(form->StatusPanelText(1), "connected");
  EXPECT_EQ(Button("bConnect").text(), "Disconnect");

  Button("bSend").click();
  // The click adds its line before any further event is dispatched, so the log holds just the two
  // connection lines and the new one, at index 2.
  ASSERT_EQ(Lines(Log()).size(), 3u);
  const std::string created = Lines(Log())[2];
  ASSERT_EQ(created.rfind("SMS was created with SMS ID: ", 0), 0u) << created;
  // The first ": " is the one that ends the prefix, so what follows it is the ID alone.
  const std::string id = created.substr(created.find(": ") + 2);
  ASSERT_TRUE(test::WaitForLine(Log(), "SMS arrived to the recepient phone."));
  // Both late lines are awaited before the log is copied below, so the copy holds the delivery
  // report as well as the echo.
  ASSERT_TRUE(test::WaitForLine(Log(), "SMS received from "));

  const auto lines = Lines(Log());
  EXPECT_EQ(lines[0], "Connecting to " + address);
  EXPECT_EQ(lines[1], "Connected to " + address);
  const int accepted = IndexOf(lines, "SMS was accepted by the message engine for delivery. SMS ID: " + id);
  const int transmitted = IndexOf(lines, "SMS was accepted by the GSM service provider for delivery. SMS ID: " + id);
  const int delivered = IndexOf(lines, "SMS arrived to the recepient phone. SMS ID: " + id);
  const int received = IndexOf(lines, "SMS received from +19995550101 mSMSText");
  EXPECT_GT(accepted, 2);
  EXPECT_GT(transmitted, accepted);
  EXPECT_GT(delivered, transmitted);
  EXPECT_GT(received, delivered) << "the echo number answers after the message reached it";
  EXPECT_EQ(IndexOf(lines, "Error"), -1);

  Button("bConnect").click();
  EXPECT_EQ(Button("bConnect").text(), "Connect");
  ASSERT_TRUE(test::WaitForLine(Log(), "Disconnected from " + address));
  EXPECT_EQ(form->StatusPanelText(1), "not connected");
  EXPECT_EQ(Button("bConnect").text(), "Connect");
}

TEST_F(UnicodeEngineTest, WithNoGatewayTheConnectionFailsAndTheButtonComesBack) {
  const std::uint16_t nobody = test::FreeLoopbackPort();
  // Replaces the port from SetUp. The member address still names the running engine, so the
  // expected lines use a string of their own.
  form->TavroSMSServer1().ServerPort = nobody;
  const std::string there = "127.0.0.1:" + std::to_string(nobody);
  Button("bConnect").click();
  EXPECT_EQ(Button("bConnect").text(), "Disconnect");
  ASSERT_TRUE(test::WaitForLine(Log(), "Could not connect to "));
  EXPECT_THAT(Lines(Log()), ElementsAre("Connecting to " + there, "Could not connect to " + there));
  EXPECT_EQ(Button("bConnect").text(), "Connect");
  EXPECT_EQ(form->StatusPanelText(1), "not connected");
}

TEST_F(UnicodeEngineTest, AMessageInOtherScriptsComesBackIntact) {
  // The last character lies beyond U+FFFF and takes two UTF-16 units, so the pair must survive the
  // hex form and come back joined.
  const WideString text = u"\u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440! \u4F60\u597D \U0001F600";
  Child<QPlainTextEdit>(*form, "mSMSText").setPlainText(ToQString(text));
  Connect();
  Button("bSend").click();
  ASSERT_TRUE(test::WaitForLine(Log(), "SMS received from "));
  const auto lines = Log().toPlainText().split('\n');
  const QString expected = ToQString(u"SMS received from +19995550101 " + text);
  // A whole line has to match, so a lost or added character at either end fails too.
  EXPECT_TRUE(lines.contains(expected)) << Log().toPlainText().toStdString();
}

}  // namespace
}  // namespace tavro
