// SmsDemoAnsi's window with the real driver and tavro-engine on a free loopback port: the echo
// of the initial message shows the ANSI window's line, with its fixed originator.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>

#include "demo_ansi/Unit1.h"
#include "tests/demo/FormTestKit.h"
#include "tests/support/EngineProcess.h"

namespace tavro {
namespace {

using test::Child;
using test::IndexOf;
using test::Lines;

TEST(AnsiEngineTest, TheEchoOfTheInitialMessageShowsAllItsParts) {
  test::EngineProcess engine;
  demo_ansi::TForm1 form;
  form.TavroSMSServer1().ServerPort = engine.Port();
  auto& log = Child<QPlainTextEdit>(form, "Memo1");

  Child<QPushButton>(form, "bConnect").click();
  ASSERT_TRUE(test::WaitForLine(log, "Connected to "));
  Child<QPushButton>(form, "bSend").click();
  ASSERT_TRUE(test::WaitForLine(log, "SMS received: "));
  ASSERT_TRUE(test::WaitForLine(log, "SMS arrived to the recepient phone."));

  const auto lines = Lines(log);
  const int received = IndexOf(lines, "SMS received: ");
  // The echo comes from the echo number to the window's fixed originator, as plain text.
  EXPECT_EQ(lines[static_cast<std::size_t>(received)].rfind(
                "SMS received: +19995550101, +19995550103, Hello world, SMS:TEXT, ", 0),
            0u)
      << lines[static_cast<std::size_t>(received)];
  EXPECT_EQ(IndexOf(lines, "Error"), -1);
}

}  // namespace
}  // namespace tavro
