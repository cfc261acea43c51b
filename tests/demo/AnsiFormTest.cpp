// SmsDemoAnsi's window against the driver double: what differs from the Unicode window (the
// boxes' places, texts and focus order, the full send with its fixed values, the received line)
// and the 8-bit behaviour of everything the user types or reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "component/TavroSMSServer.h"
#include "demo_ansi/AnsiControls.h"
#include "demo_ansi/Unit1.h"
#include "envelope/unEnvelope.h"
#include "tavro/DefaultPassword.h"
#include "tests/demo/FormFixture.h"

namespace tavro {
namespace {

using test::Child;
using test::Lines;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Exercises the ANSI window in two directions. Towards the driver, a test fills or types into the
// boxes, clicks a button and reads the last envelope that the driver double recorded. From the
// driver, it plays a notification, for messages with XML made by Incoming, and reads the log. The
// base fixture resets the double before it builds the window, so the recorded commands begin with
// what construction itself sent. The log is read straight after a click or a notification, without
// waiting, so these tests also require the window to react before the call returns.
class AnsiFormTest : public test::FormFixture<demo_ansi::TForm1> {
 protected:
  // Child looks for this exact class as well as the name and throws if there is none, so a plain
  // QPlainTextEdit called "Memo1" would fail here too.
  demo_ansi::TAnsiMemo& Log() { return Child<demo_ansi::TAnsiMemo>(*form, "Memo1"); }
  demo_ansi::TAnsiMemo& Text() { return Child<demo_ansi::TAnsiMemo>(*form, "mSMSText"); }
  demo_ansi::TAnsiEdit& Phone() { return Child<demo_ansi::TAnsiEdit>(*form, "eSMSPhone"); }
  // The parameters stand in the order in which the window prints them: Incoming("A", "B", "C",
  // "D", "E") must come out as "SMS received: A, B, C, D, E".
  AnsiString Incoming(AnsiString originator, AnsiString recepient, AnsiString message, AnsiString type,
                      AnsiString operator_) {
    TEnvelope e("engine");
    e.Originator = std::move(originator);
    e.Recepient = std::move(recepient);
    e.Message = std::move(message);
    e.SetMessageType(std::move(type));
    e.Operator = std::move(operator_);
    return e.ToXML();
  }
};

TEST_F(AnsiFormTest, StartsWithTheStoredTextsAndAnEmptyLog) {
  EXPECT_EQ(form->windowTitle(), "Tavro SMS demo");
  EXPECT_EQ(Button("bConnect").text(), "Connect");
  EXPECT_EQ(Button("bSend").text(), "Send");
  EXPECT_EQ(Child<QGroupBox>(*form, "GroupBox1").title(), " Send a message ");
  EXPECT_EQ(Phone().text(), "+19995550101");
  EXPECT_EQ(Text().toPlainText(), "Hello world");
  EXPECT_TRUE(Log().toPlainText().isEmpty()) << "FormCreate clears the stored \"Memo1\"";
  // Object names are matched by case. The log is "Memo1" here and "memo1" in the Unicode window,
  // so a lower-case match would mean the wrong name was used.
  EXPECT_EQ(form->findChild<QWidget*>("memo1"), nullptr);
  EXPECT_EQ(form->StatusPanelText(0), "Connection state:");
  EXPECT_EQ(form->StatusPanelText(1), "not connected");
  EXPECT_EQ(Log().lineWrapMode(), QPlainTextEdit::NoWrap) << "long log lines run on past the edge";
  EXPECT_EQ(Text().lineWrapMode(), QPlainTextEdit::WidgetWidth);
  for (QPlainTextEdit* m : {static_cast<QPlainTextEdit*>(&Log()), static_cast<QPlainTextEdit*>(&Text())}) {
    EXPECT_EQ(m->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(m->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  }
  // The list covers everything since SetUp's reset, so a second "disconnect" or an early "connect"
  // during construction would fail the match.
  std::vector<std::string> commands;
  for (const DriverCall& call : DriverDouble::Get().CommandsFor(driver)) commands.push_back(call.command);
  EXPECT_THAT(commands, ElementsAre("disconnect")) << "the stored Active False, once";
  EXPECT_EQ(form->TavroSMSServer1().UserPassword, kDefaultPassword);
}

TEST_F(AnsiFormTest, PlacesTheBoxesWhereTheAnsiWindowHasThem) {
  form->show();
  // Geometry is read only once the window is exposed, when its layout has been applied.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  EXPECT_EQ(form->size(), QSize(475, 328));
  const test::Placement placements[] = {
      {"Panel1", nullptr, {0, 0, 475, 41}},          {"bConnect", "Panel1", {89, 9, 73, 24}},
      {"GroupBox1", nullptr, {0, 41, 475, 113}},     {"eSMSPhone", "GroupBox1", {112, 25, 121, 21}},
      {"mSMSText", "GroupBox1", {112, 57, 257, 48}}, {"bSend", "GroupBox1", {377, 57, 73, 24}},
      {"Memo1", nullptr, {0, 154, 475, 155}},        {"StatusBar1", nullptr, {0, 309, 475, 19}},
  };
  const int barGrowth = test::StatusBarGrowth(*form);
  for (const test::Placement& p : placements) {
    SCOPED_TRACE(p.name);
    QWidget& parent = p.parent != nullptr ? Child(*form, p.parent) : *form;
    QRect expected = p.rect;
    // The log keeps its top at 154 and loses height to the status bar: with a bar 22 pixels high,
    // growth is 3 and the log is 155 - 3 = 152 high.
    if (std::string(p.name) == "Memo1") expected.setHeight(expected.height() - barGrowth);
    // setTop moves only the upper edge, so the rectangle grows as it rises: with a growth of 3 the
    // top goes from 309 to 306 and the height from 19 to 22, while the bottom stays on the
    // window's edge.
    if (std::string(p.name) == "StatusBar1") expected.setTop(expected.top() - barGrowth);
    EXPECT_EQ(test::GeometryIn(Child(*form, p.name), parent), expected);
  }
}

TEST_F(AnsiFormTest, TabVisitsLogPhoneMessageSendConnect) {
  // The walk ends when the focus is back on the log, so this is one whole round. It also needs Tab
  // to leave the memos: if the log took the key as text, the list would be just "Memo1".
  EXPECT_THAT(test::TabOrder(*form, Log()), ElementsAre("Memo1", "eSMSPhone", "mSMSText", "bSend", "bConnect"));
}

TEST_F(AnsiFormTest, SendUsesTheFullOperationWithTheFixedValues) {
  Button("bSend").click();
  const std::string envelope = LastEnvelope();
  EXPECT_THAT(envelope, HasSubstr("<MessageType>SMS:TEXT</MessageType>"));
  EXPECT_THAT(envelope, HasSubstr("<Originator>+19995550103</Originator>"));
  EXPECT_THAT(envelope, HasSubstr("<Recepient>+19995550101</Recepient>"));
  EXPECT_THAT(envelope, HasSubstr("<Operator>myOperator</Operator>"));
  EXPECT_THAT(envelope, HasSubstr("<Message>Hello world</Message>"));
  // The logged ID has to be the one inside the envelope, since later reports name the message by
  // it.
  EXPECT_THAT(Lines(Log()), ElementsAre("SMS was created with SMS ID: " + ExtractTagValue("Id", envelope)));
}

TEST_F(AnsiFormTest, SendNeverAsksForUcs2AndDropsLineBreaksFromPlainText) {
  Text().setPlainText("one\ntwo");
  Button("bSend").click();
  // The break vanishes without a space in its place. The Unicode window, by contrast, keeps a
  // break in a UCS2 text as CR LF.
  EXPECT_THAT(LastEnvelope(), HasSubstr("<Message>onetwo</Message>"));
  EXPECT_THAT(LastEnvelope(), HasSubstr("<MessageType>SMS:TEXT</MessageType>"));
}

// Key presses that carry the characters, as a keyboard layout for them would send
// (QTest::keyClicks handles only Latin-1).
void Type(QWidget& widget, const QString& text) {
  // One press is sent for each UTF-16 unit, so a character beyond U+FFFF would arrive as two
  // presses; the texts used here stay below that.
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    // sendEvent delivers before it returns, so the event can live on the stack and the caller can
    // read the text at once.
    QApplication::sendEvent(&widget, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(&widget, &release);
  }
}

TEST_F(AnsiFormTest, WhatTheUserTypesOrPastesPassesThroughTheCodePage) {
  struct Case {
    const char16_t* typed;
    const char16_t* shown;
  };
  // In the last case Omega and U+4E16 have no place in Windows-1252 and become one question mark
  // each, while the x between them survives.
  const Case cases[] = {
      {u"abc", u"abc"},
      {u"\u00E9\u20AC", u"\u00E9\u20AC"},  // both in Windows-1252
      {u"\u03A9x\u4E16", u"?x?"},
  };
  for (const Case& c : cases) {
    const QString typed = QString::fromUtf16(c.typed);
    const QString shown = QString::fromUtf16(c.shown);
    SCOPED_TRACE(typed.toStdString());
    Phone().clear();
    Type(Phone(), typed);
    EXPECT_EQ(Phone().text(), shown);
    Text().clear();
    Type(Text(), typed);
    EXPECT_EQ(Text().toPlainText(), shown);

    // Pasted text reaches a box by another way than key presses, so the same conversion is checked
    // again from an empty box.
    Text().clear();
    QApplication::clipboard()->setText(typed);
    Text().paste();
    EXPECT_EQ(Text().toPlainText(), shown) << "pasted";
    Phone().clear();
    QTest::keySequence(&Phone(), QKeySequence::Paste);
    EXPECT_EQ(Phone().text(), shown) << "pasted";
  }
}

TEST_F(AnsiFormTest, TextOutsideTheCodePageIsSentAsQuestionMarks) {
  Text().setPlainText(QString::fromUtf16(u"\u041F\u0440\u0438 \u00E9"));  // set by code, not typed
  Button("bSend").click();
  // The three Cyrillic letters become three question marks, and the accented letter is the single
  // byte E9, not the two bytes it has in UTF-8. The conversion therefore has to happen on sending
  // as well as on typing.
  EXPECT_THAT(LastEnvelope(), HasSubstr("<Message>??? \xE9</Message>"));
}

TEST_F(AnsiFormTest, AReceivedMessageShowsAllFiveArgumentsInDeclaredOrder) {
  struct Case {
    AnsiString envelope;
    std::string line;
  };
  // Empty arguments keep their separators, so the position of a value still tells which one it is.
  // In the last case the hex 03A9 00E9 decodes to Omega and an accented e; the latter is expected
  // as C3 A9 because Lines returns UTF-8.
  const Case cases[] = {
      {Incoming("A", "B", "C", "D", "E"), "SMS received: A, B, C, D, E"},
      {Incoming("", "", "Hi", "SMS:TEXT", ""), "SMS received: , , Hi, SMS:TEXT, "},
      {Incoming("+1", "+2", "_UCS2_03A900E9", "SMS:TEXT:UCS2", "op"),
       "SMS received: +1, +2, ?\xC3\xA9, SMS:TEXT:UCS2, op"},  // the Omega is not in the code page
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Each case is matched against the whole log, so the line of the previous one has to go first.
    Log().clear();
    Notify("envelope", c.envelope);
    EXPECT_THAT(Lines(Log()), ElementsAre(c.line));
  }
}

TEST_F(AnsiFormTest, TheOtherEventsShowTheUnicodeWindowsLines) {
  Button("bConnect").click();
  EXPECT_EQ(Button("bConnect").text(), "Disconnect");
  Notify("connectionState", "connecting");
  // No "online" came before this "offline", which is why the line says that the connection could
  // not be made rather than that it was lost.
  Notify("connectionState", "offline");
  // The ID is the part before the semicolon. This one notification gives two lines, the error and
  // the rejection, and "throttled" appears in neither.
  Notify("sendFailed", "99;throttled");
  EXPECT_THAT(Lines(Log()),
              ElementsAre("Connecting to 127.0.0.1:9334", "Could not connect to 127.0.0.1:9334",
                          "Error 101 (Could not send message to the message engine)", "SMS was rejected. SMS ID: 99"));
  EXPECT_EQ(Button("bConnect").text(), "Connect");
  EXPECT_EQ(form->StatusPanelText(1), "not connected");
}

}  // namespace
}  // namespace tavro
