// A host's handler that throws: nothing escapes into the driver or the message loop, the
// component finishes the notification, and the failure is reported once through OnError.
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tests/component/ComponentFixture.h"

namespace tavro {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The throwing handler sits in the middle of the offline row. The state change, the switch-off and
// the driver's "disconnect" must all be there afterwards, so an exception must not cut the row
// short.
TEST_F(ComponentTest, ThrowingHandlerDoesNotStopTheRowAndIsReportedAfterIt) {
  component->SetActive(true);
  Notify("connectionState", "online");
  log.Clear();
  // Replaces the handler that writes to the log, so the row itself adds no line and the one
  // expected below can only be the failure report.
  component->OnServerDisconnected = [] { throw std::runtime_error("boom"); };

  EXPECT_EQ(Notify("connectionState", "offline"), 0);
  // The switch-off still happened, and then the failure was reported.
  EXPECT_EQ(component->ConnectionState(), "offline");
  EXPECT_FALSE(component->Active());
  EXPECT_EQ(DriverCalls().back(), "disconnect");
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_THAT(log.lines[0], StartsWith("Error(520,"));
  EXPECT_THAT(log.lines[0], HasSubstr("boom"));
  EXPECT_EQ(component->LastErrorCode(), kErrorHandlerFailed);
}

TEST_F(ComponentTest, ThrowingOnErrorIsNotCalledAgainForItsOwnFailure) {
  int calls = 0;
  // This handler counts instead of logging, which leaves the log to the other events of the row.
  component->OnError = [&](std::int32_t, AnsiString) {
    ++calls;
    throw std::runtime_error("error handler broken");
  };
  EXPECT_EQ(Notify("connectionLinkDown", "link lost"), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_THAT(log.lines, ElementsAre("Disconnected"));  // the row went on after OnError
  // The last error stays that of the lost link. The handler's own exception does not overwrite it
  // with kErrorHandlerFailed.
  EXPECT_EQ(component->LastErrorCode(), 202);
  EXPECT_EQ(component->ConnectionState(), "offline");
}

TEST_F(ComponentTest, ExceptionOfAnyTypeIsCaught) {
  // An int has no what() and does not derive from std::exception, so a catch for that type alone
  // would let it through.
  component->OnSMSAccepted = [](AnsiString) { throw 42; };
  EXPECT_EQ(Notify("sendSuccess", "1;x"), 0);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_THAT(log.lines[0], HasSubstr("unknown type"));
}

TEST_F(ComponentTest, OnlyTheFirstFailureOfANotificationIsReported) {
  component->OnError = [&](std::int32_t code, AnsiString message) {
    log.Add("Error(" + std::to_string(code) + ")");
    // "sendFailed" raises OnError with 101 before OnSMSRejected, so this exception comes first in
    // time. It still does not count as the failure to report: 520 carries the text "first" from
    // the later handler.
    if (code == 101) throw std::runtime_error("ignored: OnError's own");
    (void)message;
  };
  component->OnSMSRejected = [](AnsiString) { throw std::runtime_error("first"); };
  Notify("sendFailed", "1;x");
  EXPECT_THAT(log.lines, ElementsAre("Error(101)", "Error(520)"));
  EXPECT_THAT(component->LastErrorMessage(), HasSubstr("first"));
}

TEST_F(ComponentTest, ThrowingHandlerOnTheWindowPathStaysInsideTheWindowProcedure) {
  component->OnSMSRejected = [](AnsiString) { throw std::runtime_error("from the loop"); };
  component->OnSMSAccepted = [](AnsiString) { throw std::runtime_error("carried"); };
  DriverDouble::Get().ScriptEnvelopeReply("busy");
  AnsiString smsid;
  component->SendSMS(u"+1", u"a", smsid);
  // Queued behind the posted refusal of the send above, so one ProcessMessages call runs both
  // throwing handlers. Expected are the refusal's own error, then one failure report for each
  // handler.
  DriverDouble::Get().NotifyFromOtherThread(component->InstanceNumber(), {{"sendSuccess", "2;x"}});

  EXPECT_NO_THROW(ProcessMessages());
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_EQ(log.lines[0], "Error(100,busy)");
  EXPECT_THAT(log.lines[1], HasSubstr("from the loop"));
  EXPECT_THAT(log.lines[2], HasSubstr("carried"));
}

TEST_F(ComponentTest, HandlerMayReplaceItsOwnEventWhileItRuns) {
  int received = 0;
  component->OnSMSAccepted = [&](AnsiString id) {
    // Destroys the handler that is running, unless the component called a copy.
    component->OnSMSAccepted = [&](AnsiString) { received += 100; };
    // Uses the captured reference after the assignment above, so the running closure must still
    // exist here.
    received += static_cast<int>(id.size());
  };
  Notify("sendSuccess", "123;x");
  Notify("sendSuccess", "1;x");
  // The first call adds 3, the length of "123", and the second runs the replacement, which adds
  // 100. Had the old handler stayed, the sum would be 3 + 1 = 4.
  EXPECT_EQ(received, 103);
}

}  // namespace
}  // namespace tavro
