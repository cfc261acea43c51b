// SmsDemoUnicode's window against the driver double: what it shows at start, how it is laid
// out and resized, the focus order, what it hands the component and what each event shows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>

#include "component/TavroSMSServer.h"
#include "demo_unicode/Unit1.h"
#include "envelope/unEnvelope.h"
#include "platform/AnsiCodePage.h"
#include "qtloop/QtText.h"
#include "tavro/DefaultPassword.h"
#include "tests/demo/FormFixture.h"

namespace tavro {
namespace {

using test::Child;
using test::Lines;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Checks the Unicode window from both sides of the driver double. Clicks are judged by the calls
// recorded for the component's driver, and notifications played by the test are judged by the log,
// the status panel and the button's caption. Since SetUp builds the window after resetting the
// double, the "disconnect" sent while the window loads stands first in each list of commands.
// Events from a notification show at once; those of a refused send come later from the message
// loop and need a wait.
class UnicodeFormTest : public test::FormFixture<demo_unicode::TForm1> {
 protected:
  QPlainTextEdit& Log() { return Child<QPlainTextEdit>(*form, "memo1"); }

  // Turns the recorded calls into one list in the order they were made, so a test can check that
  // the login precedes the connect. Calls of other kinds are left out.
  std::vector<std::string> Commands() const {
    std::vector<std::string> commands;
    for (const DriverCall& call : DriverDouble::Get().CallsFor(driver)) {
      if (call.kind == DriverCall::Kind::SetLogin) {
        commands.push_back("setLogin " + call.server + " " + std::to_string(call.port) + " " + call.user + " " +
                           (call.password == kDefaultPassword ? "(default password)" : "(other password)"));
      }
      if (call.kind == DriverCall::Kind::InfoReceivedStart) commands.push_back(call.command);
    }
    return commands;
  }
};

TEST_F(UnicodeFormTest, StartsWithTheStoredTextsAndAnEmptyLog) {
  EXPECT_EQ(form->windowTitle(), "Tavro SMS demo");
  EXPECT_EQ(Child<QLabel>(*form, "Label1").text(), "Connection:");
  EXPECT_EQ(Button("bConnect").text(), "Connect");
  EXPECT_EQ(Child<QGroupBox>(*form, "GroupBox1").title(), " Send a message ");
  EXPECT_EQ(Child<QLabel>(*form, "Label2").text(), "Phone number:");
  EXPECT_EQ(Child<QLabel>(*form, "Label3").text(), "Message text:");
  EXPECT_EQ(Button("bSend").text(), "Send");
  EXPECT_EQ(Child<QLineEdit>(*form, "eSMSPhone").text(), "+19995550101");
  EXPECT_EQ(Child<QPlainTextEdit>(*form, "mSMSText").toPlainText(), "mSMSText");
  EXPECT_TRUE(Log().toPlainText().isEmpty()) << "FormCreate clears the stored \"memo1\"";
  EXPECT_FALSE(Log().isReadOnly());
  EXPECT_EQ(form->StatusPanelText(0), "Connection state:");
  EXPECT_EQ(form->StatusPanelText(1), "not connected");
  EXPECT_EQ(Child<QLabel>(*form, "StatusBar1Panel0").width(), 120);

  for (const char* memo : {"memo1", "mSMSText"}) {
    SCOPED_TRACE(memo);
    const auto& m = Child<QPlainTextEdit>(*form, memo);
    EXPECT_EQ(m.lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(m.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(m.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  }
  // QFont reports the family that was asked for, not the one found for it, so this holds on a
  // machine without that font.
  EXPECT_EQ(form->font().family(), "MS Sans Serif");
  EXPECT_EQ(form->font().pixelSize(), 13);
}

TEST_F(UnicodeFormTest, LoadingTheStoredActiveFalseSentDisconnectOnce) {
  // The exact match also shows that loading sends no login and no connect.
  EXPECT_THAT(Commands(), ElementsAre("disconnect"));
  const TTavroSMSServer& c = form->TavroSMSServer1();
  EXPECT_EQ(c.Name, "TavroSMSServer1");
  EXPECT_FALSE(c.Active());
  EXPECT_EQ(c.ServerIP, "127.0.0.1");
  EXPECT_EQ(c.ServerPort, 9334);
  EXPECT_EQ(c.UserName, "admin");
  EXPECT_EQ(c.UserPassword, kDefaultPassword);
  EXPECT_FALSE(c.AutoReconnectIfLinkDown);
  // Each entry is true when the window has assigned a handler to that event. The log lines checked
  // in the later tests come from these handlers.
  for (bool bound :
       {bool(c.OnServerConnecting), bool(c.OnServerConnected), bool(c.OnServerCouldNotConnect),
        bool(c.OnServerDisconnected), bool(c.OnSMSReceived), bool(c.OnSMSTransmitted), bool(c.OnSMSDelivered),
        bool(c.OnSMSUndeliverable), bool(c.OnSMSAccepted), bool(c.OnSMSRejected), bool(c.OnError)}) {
    EXPECT_TRUE(bound);
  }
}

TEST_F(UnicodeFormTest, PlacesEveryControlAndStretchesOnlyThePanelsAndTheLog) {
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  EXPECT_EQ(form->pos(), QPoint(192, 124));
  EXPECT_EQ(form->size(), QSize(475, 328));
  const test::Placement placements[] = {
      {"Panel1", nullptr, {0, 0, 475, 41}},           {"Label1", "Panel1", {9, 12, 70, 16}},
      {"bConnect", "Panel1", {89, 9, 73, 24}},        {"GroupBox1", nullptr, {0, 41, 475, 113}},
      {"Label2", "GroupBox1", {16, 28, 90, 16}},      {"Label3", "GroupBox1", {22, 57, 83, 16}},
      {"bSend", "GroupBox1", {377, 57, 73, 24}},      {"mSMSText", "GroupBox1", {112, 56, 257, 49}},
      {"eSMSPhone", "GroupBox1", {112, 24, 121, 24}}, {"memo1", nullptr, {0, 154, 475, 155}},
      {"StatusBar1", nullptr, {0, 309, 475, 19}},
  };
  // Measured once and used for both sizes, since the bar's height depends on its font and not on
  // the window.
  const int barGrowth = test::StatusBarGrowth(*form);
  // Takes how much the window has grown beyond 475 x 328 and compares each control with its
  // designed place, adjusted for that growth.
  auto check = [&](int widthGrowth, int heightGrowth) {
    for (const test::Placement& p : placements) {
      SCOPED_TRACE(p.name);
      QWidget& w = Child(*form, p.name);
      QWidget& parent = p.parent != nullptr ? Child(*form, p.parent) : *form;
      QRect expected = p.rect;
      // Only controls placed directly on the form widen. Those inside a panel or group box keep
      // their designed place, even when their parent stretches.
      if (p.parent == nullptr) expected.setWidth(expected.width() + widthGrowth);
      // The log takes all the extra height less what the bar needs: at 700 x 500 with a bar growth
      // of 3 it is 155 + 172 - 3 = 324 high.
      if (std::string(p.name) == "memo1") expected.setHeight(expected.height() + heightGrowth - barGrowth);
      // The two edges move by different amounts. With a height growth of 172 and a bar growth of
      // 3, the top goes from 309 to 478 and the height from 19 to 22, which ends exactly at 500.
      if (std::string(p.name) == "StatusBar1") expected.adjust(0, heightGrowth - barGrowth, 0, heightGrowth);
      // A label keeps its place and takes the size of its caption (AutoSize).
      if (std::string(p.name).rfind("Label", 0) == 0) expected.setSize(w.sizeHint());
      EXPECT_EQ(test::GeometryIn(w, parent), expected);
    }
  };
  check(0, 0);
  form->resize(700, 500);
  // The new size reaches the controls through the event loop, so the log's width serves as the
  // sign that the layout has run.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Log().width() == 700; }, test::kWaitMs));
  check(700 - 475, 500 - 328);
}

TEST_F(UnicodeFormTest, TabVisitsSendMessagePhoneConnectLog) {
  // The round starts at the send button and ends when Tab returns there. Both memos must pass the
  // key on, or the walk would stay in one of them.
  EXPECT_THAT(test::TabOrder(*form, Button("bSend")),
              ElementsAre("bSend", "mSMSText", "eSMSPhone", "bConnect", "memo1"));
}

TEST_F(UnicodeFormTest, ConnectAndDisconnectFollowTheCaptionAndTheEvents) {
  Button("bConnect").click();
  EXPECT_EQ(Button("bConnect").text(), "Disconnect") << "the caption changes at once";
  // The first "disconnect" is from loading. The click adds the login and then the connect, in that
  // order, because the driver needs the address before it is told to connect.
  EXPECT_THAT(Commands(), ElementsAre("disconnect", "setLogin 127.0.0.1 9334 admin (default password)", "connect"));

  Notify("connectionState", "connecting");
  EXPECT_EQ(form->StatusPanelText(1), "connecting...");
  Notify("connectionState", "online");
  EXPECT_EQ(form->StatusPanelText(1), "connected");

  // The caption is now "Disconnect", so the same button asks for the opposite action.
  Button("bConnect").click();
  EXPECT_EQ(Button("bConnect").text(), "Connect") << "before any disconnection is reported";
  EXPECT_EQ(Commands().back(), "disconnect");
  // This "offline" follows an "online", so it is logged as a disconnection; without one it would
  // read "Could not connect to", as in the next test.
  Notify("connectionState", "offline");
  EXPECT_EQ(form->StatusPanelText(1), "not connected");
  EXPECT_EQ(Button("bConnect").text(), "Connect");
  EXPECT_THAT(Lines(Log()), ElementsAre("Connecting to 127.0.0.1:9334", "Connected to 127.0.0.1:9334",
                                        "Disconnected from 127.0.0.1:9334"));
}

TEST_F(UnicodeFormTest, AFailedConnectionPutsTheButtonBackForTheNextTry) {
  Button("bConnect").click();
  Notify("connectionState", "connecting");
  Notify("connectionState", "offline");
  EXPECT_THAT(Lines(Log()), ElementsAre("Connecting to 127.0.0.1:9334", "Could not connect to 127.0.0.1:9334"));
  EXPECT_EQ(Button("bConnect").text(), "Connect");
  EXPECT_EQ(form->StatusPanelText(1), "not connected");

  Button("bConnect").click();
  // Had the caption stayed at "Disconnect" after the failure, this click would have sent
  // "disconnect" instead.
  EXPECT_EQ(Commands().back(), "connect") << "the next click tries again";
}

TEST_F(UnicodeFormTest, TheLogShowsTheCurrentAddressWhenAnEventArrives) {
  // The address changes with no click on the button, so no login carries it to the driver. The
  // line must therefore be built from the component's fields at the moment of the event.
  form->TavroSMSServer1().ServerIP = "10.0.0.7";
  form->TavroSMSServer1().ServerPort = 2775;
  Notify("connectionState", "connecting");
  EXPECT_THAT(Lines(Log()), ElementsAre("Connecting to 10.0.0.7:2775"));
}

TEST_F(UnicodeFormTest, SendHandsTheBoxesToTheComponentAndLogsTheId) {
  Button("bSend").click();
  const std::string envelope = LastEnvelope();
  EXPECT_THAT(envelope, HasSubstr("<Originator>+19995550102</Originator>"));
  EXPECT_THAT(envelope, HasSubstr("<Recepient>+19995550101</Recepient>"));
  EXPECT_THAT(envelope, HasSubstr("<MessageType>SMS:TEXT</MessageType>"));
  EXPECT_THAT(envelope, HasSubstr("<Message>mSMSText</Message>"));
  const std::string id = ExtractTagValue("Id", envelope);
  // An empty ID would let the comparison below pass on a log line that has no ID either.
  ASSERT_FALSE(id.empty());
  EXPECT_THAT(Lines(Log()), ElementsAre("SMS was created with SMS ID: " + id));
}

TEST_F(UnicodeFormTest, SendPassesLinesJoinedWithCrLfAndEmptyBoxesUnrefused) {
  auto& text = Child<QPlainTextEdit>(*form, "mSMSText");
  text.setPlainText(QString::fromUtf16(u"\u03A9\nx\u00A0y"));  // a UCS2 text keeps its line break and no-break space
  Button("bSend").click();
  // After the prefix come four hex digits for each UTF-16 unit: 03A9 is Omega, 000D 000A the break
  // that the box holds as a single newline, 0078 the x, 00A0 the no-break space and 0079 the y.
  EXPECT_THAT(LastEnvelope(), HasSubstr("<Message>_UCS2_03A9000D000A007800A00079</Message>"));

  text.clear();
  Child<QLineEdit>(*form, "eSMSPhone").clear();
  Button("bSend").click();
  EXPECT_THAT(LastEnvelope(), HasSubstr("<Recepient></Recepient>"));
  EXPECT_THAT(LastEnvelope(), HasSubstr("<Message></Message>"));
  // One line for each of the two sends, so the empty one was logged like the other.
  EXPECT_EQ(Lines(Log()).size(), 2u);
}

TEST_F(UnicodeFormTest, ARefusedSendLogsTheErrorAndTheRejectionAfterTheIdLine) {
  // Makes the double answer the envelope with this text, which the component takes as a refusal
  // and reports as the reason in error 100.
  DriverDouble::Get().ScriptEnvelopeReply("queue full");
  Button("bSend").click();
  const std::string id = ExtractTagValue("Id", LastEnvelope());
  EXPECT_THAT(Lines(Log()), ElementsAre("SMS was created with SMS ID: " + id)) << "the two events come from the loop";
  // Waiting runs the loop. The rejection is the last of the three lines, so once it is there the
  // error line is there as well.
  ASSERT_TRUE(test::WaitForLine(Log(), "SMS was rejected"));
  EXPECT_THAT(Lines(Log()), ElementsAre("SMS was created with SMS ID: " + id, "Error 100 (queue full)",
                                        "SMS was rejected. SMS ID: " + id));
}

// Builds a delivery report: the ID of the message it speaks of goes in CallbackId, and the code is
// the message text. The cases below show what the window makes of it: "1" is accepted by the
// provider, "0" is arrived and "2" is not deliverable.
AnsiString Report(const char* smsid, const char* code) {
  TEnvelope report("engine");
  report.SetMessageType("DELIVERYREPORT");
  report.CallbackId = smsid;
  report.Message = code;
  return report.ToXML();
}

TEST_F(UnicodeFormTest, EveryMessageEventBecomesItsLine) {
  struct Case {
    const char* command;
    AnsiString payload;
    std::vector<std::string> lines;
  };
  // The ID ends at the semicolon, so the "a0f3" after it is not shown. Two notifications give two
  // lines each: a failed send adds the rejection to its error, and a lost link adds the
  // disconnection, while the other connection errors leave only their own line.
  const Case cases[] = {
      {"sendSuccess", "4711;a0f3", {"SMS was accepted by the message engine for delivery. SMS ID: 4711"}},
      {"sendFailed",
       "4711;throttled",
       {"Error 101 (Could not send message to the message engine)", "SMS was rejected. SMS ID: 4711"}},
      {"envelope", Report("4711", "1"), {"SMS was accepted by the GSM service provider for delivery. SMS ID: 4711"}},
      {"envelope", Report("4711", "0"), {"SMS arrived to the recepient phone. SMS ID: 4711"}},
      {"envelope", Report("4711", "2"), {"SMS could not be delivered by the message engine. SMS ID: 4711"}},
      {"connectionLinkDown", "link lost", {"Error 202 (link lost)", "Disconnected from 127.0.0.1:9334"}},
      {"connectionNoresponse", "no answer to enquire_link", {"Error 203 (no answer to enquire_link)"}},
      {"connectionInvalidUser", "wrong password", {"Error 204 (wrong password)"}},
      {"unknownError", "generic_nack", {"Error 500 (generic_nack)"}},
  };
  for (const Case& c : cases) {
    // The inner parentheses make a string first; without them the command and the blank would be
    // two char pointers, which cannot be added.
    SCOPED_TRACE(c.command + (" " + c.payload));
    Log().clear();
    Notify(c.command, c.payload);
    EXPECT_EQ(Lines(Log()), c.lines);
  }
}

TEST_F(UnicodeFormTest, AReceivedMessageShowsItsOwnCharactersAndOnlyOriginatorAndText) {
  TEnvelope incoming("engine");
  incoming.Originator = "+79995550111";
  // The recipient and the operator are filled in so that the exact match at the end proves the
  // window leaves them out.
  incoming.Recepient = "+19995550102";
  incoming.Operator = "myOperator";
  incoming.SetMessageType("SMS:TEXT:UCS2");
  const WideString text = u"\u041F\u0440\u0438\u0432\u0435\u0442, \u4E16\u754C";  // Privet, shijie
  // The text travels as hex behind its prefix, and the component has to decode it before the
  // window sees it.
  incoming.Message = "_UCS2_" + EncodeUCS2Hex(text);
  Notify("envelope", incoming.ToXML());
  ASSERT_EQ(Lines(Log()).size(), 1u);
  // Compared as UTF-16, so no conversion to an 8-bit code page can hide a lost character.
  EXPECT_EQ(ToWideString(Log().toPlainText()), u"SMS received from +79995550111 " + text);
}

TEST_F(UnicodeFormTest, AReceivedTextWithALineBreakTakesTwoLogLines) {
  TEnvelope incoming("engine");
  incoming.Originator = "+1";
  incoming.SetMessageType("SMS:TEXT:UCS2");
  // CR LF must count as one break: the log gets "one" and "two", with no blank line between them
  // and no stray carriage return at the end of the first.
  incoming.Message = "_UCS2_" + EncodeUCS2Hex(u"one\r\ntwo");
  Notify("envelope", incoming.ToXML());
  EXPECT_THAT(Lines(Log()), ElementsAre("SMS received from +1 one", "two"));
}

}  // namespace
}  // namespace tavro
