// Connection control and the dispatcher: Active, the connection state machine, the driver's
// error rows, exact command matching, and calls back into the driver from inside a notification.
#include <optional>
#include <ostream>

#include "tavro/DefaultPassword.h"
#include "tests/component/ComponentFixture.h"

namespace tavro {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Expected text of the login a component makes with untouched settings, in the form FormatCall
// builds: server, port, user, password.
std::string DefaultLogin() { return "setLogin(127.0.0.1,9334,admin," + std::string(kDefaultPassword) + ")"; }

// DriverCalls(1) leaves out the one call already logged while the component was being built, so
// the match covers exactly what the switch-on sends, in order: the login first, then "connect".
TEST_F(ComponentTest, ActiveTrueOnAFreshComponentLogsInAndConnectsWithTheCurrentSettings) {
  component->SetActive(true);
  EXPECT_THAT(DriverCalls(1), ElementsAre(DefaultLogin(), "connect"));
  EXPECT_TRUE(component->Active());
  EXPECT_EQ(component->ConnectionState(), "offline");  // until the driver says otherwise
  EXPECT_THAT(log.lines, IsEmpty());

  // The reply to "connect" is never given back; "connect" and "disconnect" carry a null payload.
  const std::vector<DriverCall> commands = DriverDouble::Get().CommandsFor(driver);
  // Only "connect" counts here although two calls were just matched, because the login is not
  // logged as a command. It is an ASSERT since the next lines index element 0.
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_FALSE(commands[0].payload.has_value());
  EXPECT_EQ(DriverDouble::Get().GivenBackCount(commands[0].reply), 0);

  // Settings changed while offline take effect on the next switch-on.
  component->ServerIP = "10.1.2.3";
  component->ServerPort = 2775;
  component->UserName = "alice";
  component->UserPassword = "s3cret";
  // Switching off first makes the next switch-on a real one. No notification has arrived, so the
  // state is still "offline" and the second SetActive(true) logs in again, now with the new
  // settings.
  component->SetActive(false);
  component->SetActive(true);
  // Three calls are skipped: the one from construction, then the first login and the first
  // "connect".
  EXPECT_THAT(DriverCalls(3), ElementsAre("disconnect", "setLogin(10.1.2.3,2775,alice,s3cret)", "connect"));
  // Covers every command so far, "connect", "disconnect" and "connect" again; none of their
  // replies may be given back.
  for (const DriverCall& call : DriverDouble::Get().CommandsFor(driver)) {
    EXPECT_EQ(DriverDouble::Get().GivenBackCount(call.reply), 0) << call.command;
  }
}

// ---- The connection state machine, every row ----

struct Input {
  // The kind decides which fields count: command and payload are read only for Notification and
  // stay null for the two activations. They are raw pointers, so they must point to text that
  // outlives the row, such as string literals.
  enum Kind { ActivateTrue, ActivateFalse, Notification } kind;
  const char* command = nullptr;
  const char* payload = nullptr;
};

// One transition: the starting conditions, a single input, and everything observable afterwards.
// events and driverCalls hold only what the input itself causes, not what it took to reach the
// starting state.
struct StateRow {
  std::string name;
  std::vector<std::string> before;  // each state the row is checked from
  bool activeBefore;
  bool autoReconnect;
  Input input;
  std::vector<std::string> events;
  std::optional<std::string> after;  // nullopt: unchanged
  std::vector<std::string> driverCalls;
  bool activeAfter;
  std::int32_t lastErrorCode;
  std::string lastErrorMessage;
};
// Names the case in test output instead of dumping its bytes.
void PrintTo(const StateRow& tc, std::ostream* os) { *os << tc.name; }

// "online" and "Online" are both listed because the comparison is case-sensitive: "Online" stands
// for any text the component stores without giving it a meaning.
const std::vector<std::string> kEveryState{"offline", "connecting", "online", "Online"};

// Builds the transition table. A row with several starting states claims the same outcome from
// each of them, so a state that behaves differently needs a row of its own, as "connecting" does
// for "offline" and link-down inputs.
std::vector<StateRow> StateRows() {
  const Input activate{Input::ActivateTrue};
  const Input deactivate{Input::ActivateFalse};
  // Shorthand for a "connectionState" notification, whose payload is the new state; a null payload
  // ends in the same state as an empty one.
  auto state = [](const char* payload) { return Input{Input::Notification, "connectionState", payload}; };
  auto notify = [](const char* command, const char* payload) { return Input{Input::Notification, command, payload}; };
  // Two patterns run through the rows. Losing the connection without auto-reconnect sends
  // "disconnect" and clears Active; with it, nothing is sent and Active stays true. Line breaks
  // are removed from payloads but blanks are kept: "online\r\n" acts as "online" and "link\r\n
  // lost" is reported as "link lost", while "connecting " with its trailing blank matches no known
  // state and is merely stored.
  return {
      {"activate_while_offline",
       {"offline"},
       false,
       false,
       activate,
       {},
       std::nullopt,
       {DefaultLogin(), "connect"},
       true,
       0,
       ""},
      {"activate_while_not_offline",
       {"connecting", "online", "Online", ""},
       false,
       false,
       activate,
       {},
       std::nullopt,
       {},
       true,
       0,
       ""},
      {"deactivate_in_any_state", kEveryState, true, false, deactivate, {}, std::nullopt, {"disconnect"}, false, 0, ""},
      {"connecting", kEveryState, true, false, state("connecting"), {"Connecting"}, "connecting", {}, true, 0, ""},
      {"online", kEveryState, true, false, state("online"), {"Connected"}, "online", {}, true, 0, ""},
      {"online_with_line_break",
       {"connecting"},
       true,
       false,
       state("online\r\n"),
       {"Connected"},
       "online",
       {},
       true,
       0,
       ""},
      {"offline_while_connecting",
       {"connecting"},
       true,
       false,
       state("offline"),
       {"CouldNotConnect"},
       "offline",
       {"disconnect"},
       false,
       0,
       ""},
      {"offline_otherwise",
       {"offline", "online", "Online"},
       true,
       false,
       state("offline"),
       {"Disconnected"},
       "offline",
       {"disconnect"},
       false,
       0,
       ""},
      {"offline_while_connecting_auto_reconnect",
       {"connecting"},
       true,
       true,
       state("offline"),
       {"CouldNotConnect"},
       "offline",
       {},
       true,
       0,
       ""},
      {"offline_otherwise_auto_reconnect",
       {"online", "offline"},
       true,
       true,
       state("offline"),
       {"Disconnected"},
       "offline",
       {},
       true,
       0,
       ""},
      {"other_text_is_stored", kEveryState, true, false, state("Online"), {}, "Online", {}, true, 0, ""},
      {"text_with_blank_is_other", {"offline"}, true, false, state("connecting "), {}, "connecting ", {}, true, 0, ""},
      {"empty_text", kEveryState, true, false, state(""), {}, "", {}, true, 0, ""},
      {"null_payload", kEveryState, true, false, state(nullptr), {}, "", {}, true, 0, ""},
      {"link_down_while_connecting",
       {"connecting"},
       true,
       false,
       notify("connectionLinkDown", "link lost"),
       {"Error(202,link lost)", "CouldNotConnect"},
       "offline",
       {"disconnect"},
       false,
       202,
       "link lost"},
      {"link_down_otherwise",
       {"offline", "online", "Online"},
       true,
       false,
       notify("connectionLinkDown", "link lost"),
       {"Error(202,link lost)", "Disconnected"},
       "offline",
       {"disconnect"},
       false,
       202,
       "link lost"},
      {"link_down_auto_reconnect",
       {"online"},
       true,
       true,
       notify("connectionLinkDown", "link\r\n lost"),
       {"Error(202,link lost)", "Disconnected"},
       "offline",
       {},
       true,
       202,
       "link lost"},
      {"invalid_user",
       kEveryState,
       true,
       false,
       notify("connectionInvalidUser", "bad\r\npassword"),
       {"Error(204,badpassword)"},
       std::nullopt,
       {},
       true,
       204,
       "badpassword"},
      {"no_response",
       kEveryState,
       true,
       false,
       notify("connectionNoresponse", "enquire_link"),
       {"Error(203,enquire_link)"},
       std::nullopt,
       {},
       true,
       203,
       "enquire_link"},
      {"unknown_error",
       kEveryState,
       true,
       false,
       notify("unknownError", nullptr),
       {"Error(500,)"},
       std::nullopt,
       {},
       true,
       500,
       ""},
      {"reports_expired",
       kEveryState,
       true,
       false,
       notify("reportsExpired", "3 delivery report(s)\r\n expired"),
       {"Error(530,3 delivery report(s) expired)"},
       std::nullopt,
       {},
       true,
       530,
       "3 delivery report(s) expired"},
  };
}

// Does not build on ComponentTest, because a row needs a new component for each of its starting
// states rather than one per test.
class StateMachineTest : public ::testing::TestWithParam<StateRow> {};

// For each starting state, brings a new component there, applies the row's input once, then
// compares events, state, driver calls, Active and the last error with the row.
TEST_P(StateMachineTest, RaisesTheRowsEventsAndEndsInItsState) {
  const StateRow& row = GetParam();
  for (const std::string& before : row.before) {
    SCOPED_TRACE("state before: \"" + before + "\"");
    DriverDouble::Get().Reset();
    TTavroSMSServer c;
    c.AutoReconnectIfLinkDown = row.autoReconnect;
    const TDriverHandle driver = DriverDouble::Get().DriverOf(c.InstanceNumber()).value();
    // Reach the state as the driver would report it; a fresh component is "offline" already.
    c.SetActive(true);
    // Also reaches texts that are no known state, including the empty one, since the component
    // stores whatever it is told.
    if (before != "offline") DriverNotify(c.InstanceNumber(), "connectionState", before.c_str());
    // Switching off leaves the connection state alone, which is how a row can start inactive yet
    // "online".
    if (!row.activeBefore) c.SetActive(false);
    // These check the setup, not the row. A failure ends the test here, because results from a
    // wrong starting point would mean nothing.
    ASSERT_EQ(c.ConnectionState(), before);
    ASSERT_EQ(c.Active(), row.activeBefore);
    EventLog log;
    // Attached only now, so events raised on the way to the starting state, such as "Connected"
    // for "online", stay out of the comparison.
    log.Attach(c);
    // Calls before this index belong to the setup; the comparison below starts from it.
    const std::size_t mark = DriverDouble::Get().CallsFor(driver).size();

    switch (row.input.kind) {
      case Input::ActivateTrue:
        c.SetActive(true);
        break;
      case Input::ActivateFalse:
        c.SetActive(false);
        break;
      case Input::Notification:
        // The callback returns 0 for every notification in the table, error reports and null
        // payloads included.
        EXPECT_EQ(DriverNotify(c.InstanceNumber(), row.input.command, row.input.payload), 0);
        break;
    }

    EXPECT_EQ(log.lines, row.events);
    // A row without an after state expects the one it started from, so "invalid_user" started from
    // "connecting" must still be "connecting".
    EXPECT_EQ(c.ConnectionState(), row.after.value_or(before));
    std::vector<std::string> calls;
    const std::vector<DriverCall> all = DriverDouble::Get().CallsFor(driver);
    for (std::size_t i = mark; i < all.size(); ++i) calls.push_back(FormatCall(all[i]));
    EXPECT_EQ(calls, row.driverCalls);
    EXPECT_EQ(c.Active(), row.activeAfter);
    // Rows without an error expect 0 and an empty message, the values of a component that has
    // reported none.
    EXPECT_EQ(c.LastErrorCode(), row.lastErrorCode);
    EXPECT_EQ(c.LastErrorMessage(), row.lastErrorMessage);
    EXPECT_EQ(ProcessMessages(), 0);  // every event came at once, none through the window
  }
}

// The row name becomes part of the test name, so it must be unique in the table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, StateMachineTest, ::testing::ValuesIn(StateRows()),
                         [](const auto& p) { return p.param.name; });

// Repeated states raise their event again, and an "offline" that arrives while already offline
// still counts as "Disconnected".
TEST_F(ComponentTest, UsualCoursesOfAConnection) {
  component->SetActive(true);
  Notify("connectionState", "connecting");
  Notify("connectionState", "online");
  Notify("connectionState", "online");  // nothing is filtered
  component->SetActive(false);
  Notify("connectionState", "offline");
  Notify("connectionState", "offline");
  EXPECT_THAT(log.lines, ElementsAre("Connecting", "Connected", "Connected", "Disconnected", "Disconnected"));
  // The three "disconnect" calls come from SetActive(false) and from each of the two "offline"
  // notifications, which send it even though the component is already switched off.
  EXPECT_THAT(DriverCalls(1), ElementsAre(DefaultLogin(), "connect", "disconnect", "disconnect", "disconnect"));
}

// ---- Exact matching of the command ----

struct CommandCase {
  // Serves as the test name too, so it follows the naming rules for tests, while command may hold
  // blanks, line breaks or null.
  const char* name;
  const char* command;
  const char* payload;
  std::vector<std::string> events;
};
void PrintTo(const CommandCase& tc, std::ostream* os) { *os << tc.name; }

// ComponentTest already is a gtest fixture, so only the parameter interface is added; deriving
// from TestWithParam as well would bring in a second Test base.
class CommandMatchingTest : public ComponentTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandMatchingTest, OnlyTheExactNameRunsItsRow) {
  const CommandCase& tc = GetParam();
  // Unknown, empty and null commands return 0 just like the handled ones.
  EXPECT_EQ(Notify(tc.command, tc.payload), 0);
  EXPECT_EQ(log.lines, tc.events);
  // Limited to cases without events, since a matched command may rightly change something:
  // "connecting" moves the state away from "offline".
  if (tc.events.empty()) {
    // Recognised-and-ignored and unrecognised commands change nothing at all.
    EXPECT_EQ(component->ConnectionState(), "offline");
    EXPECT_FALSE(component->Active());
    EXPECT_EQ(component->LastErrorCode(), 0);
    EXPECT_THAT(DriverCalls(1), IsEmpty());
  }
  EXPECT_EQ(ProcessMessages(), 0);
}

// A report the component turns into "Delivered(7)", the number being its CallbackId. The
// "Envelope" case sends the same text, so only the capital letter can explain its silence.
const char* const kReport =
    "<Envelope><MessageType>DELIVERYREPORT</MessageType><CallbackId>7</CallbackId><RetryCount>6</RetryCount>"
    "<Message>0</Message></Envelope>";

// The near misses of "connectionState" and the ignored names mostly carry "connecting" or
// "online", payloads that would raise an event if the command were taken for "connectionState". In
// "7;x" the id is the part before the semicolon, giving "Accepted(7)".
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandMatchingTest,
    ::testing::Values(CommandCase{"envelope", "envelope", kReport, {"Delivered(7)"}},
                      CommandCase{"sendSuccess", "sendSuccess", "7;x", {"Accepted(7)"}},
                      CommandCase{"connectionState", "connectionState", "connecting", {"Connecting"}},
                      CommandCase{"capital_envelope", "Envelope", kReport, {}},
                      CommandCase{"lower_case_connectionstate", "connectionstate", "connecting", {}},
                      CommandCase{"leading_blank", " connectionState", "connecting", {}},
                      CommandCase{"trailing_blank", "connectionState ", "connecting", {}},
                      CommandCase{"trailing_line_break", "sendSuccess\r\n", "7;x", {}},
                      CommandCase{"prefix_of_a_name", "connectionLink", "x", {}},
                      CommandCase{"longer_than_a_name", "unknownErrors", "x", {}},
                      CommandCase{"empty", "", "connecting", {}}, CommandCase{"null", nullptr, "connecting", {}},
                      CommandCase{"getSystemInfo", "getSystemInfo", "online", {}},
                      CommandCase{"work", "work", "online", {}}, CommandCase{"operator", "operator", "online", {}},
                      CommandCase{"driverCom", "driverCom", "online", {}},
                      CommandCase{"messageState", "messageState", "online", {}},
                      CommandCase{"driverEvent", "driverEvent", "online", {}},
                      CommandCase{"driverEventDetailed", "driverEventDetailed", "online", {}}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- Calls back into the driver from inside a notification ----

TEST_F(ComponentTest, HandlerThatSwitchesOnWhileOnlineSendsNothingThenTheComponentSwitchesOff) {
  component->SetActive(true);
  Notify("connectionState", "online");
  // Marks the end of the setup calls, so both later lists start with what the "offline"
  // notification causes.
  const std::size_t mark = DriverCallCount();

  std::string stateInHandler;
  std::vector<std::string> callsInHandler;
  // Replaces the log's handler for this event. It captures locals by reference, so it may run only
  // while the test body does.
  component->OnServerDisconnected = [&] {
    // The state still reads "online" here, so this sets Active but neither logs in nor connects.
    component->SetActive(true);
    stateInHandler = component->ConnectionState();
    callsInHandler = DriverCalls(mark);
  };
  Notify("connectionState", "offline");

  EXPECT_EQ(stateInHandler, "online");  // the event comes before the state changes
  EXPECT_THAT(callsInHandler, IsEmpty());
  EXPECT_THAT(DriverCalls(mark), ElementsAre("disconnect"));
  // The switch-off that follows the event wins over the handler's SetActive(true).
  EXPECT_FALSE(component->Active());
  EXPECT_EQ(component->ConnectionState(), "offline");
}

// The component was never switched on, yet the message still goes to the driver, ahead of the
// "disconnect".
TEST_F(ComponentTest, HandlerMaySendAndSwitchOffFromInsideANotification) {
  component->OnServerConnected = [&] {
    AnsiString id;
    component->SendSMS(u"+1", u"hi", id);
    component->SetActive(false);
  };
  Notify("connectionState", "online");
  const std::vector<std::string> calls = DriverCalls(1);
  ASSERT_EQ(calls.size(), 2u);
  // rfind from position 0 is a prefix test; the rest of the envelope is not compared here.
  EXPECT_EQ(calls[0].rfind("envelope:<Envelope>", 0), 0u) << calls[0];
  EXPECT_EQ(calls[1], "disconnect");
  // The new state is stored after the handler returns, and the handler's SetActive(false) does not
  // alter it.
  EXPECT_EQ(component->ConnectionState(), "online");
}

TEST_F(ComponentTest, DriverThatNotifiesFromInsideACommandIsServedAtOnce) {
  // A driver may report the new state before "connect" even returns.
  DriverDouble::Get().SetCommandHook([this](const DriverCall& call) {
    // Reacts to "connect" alone, so the notification runs nested inside the SetActive(true) below,
    // before that call has returned.
    if (call.command == "connect") Notify("connectionState", "connecting");
  });
  component->SetActive(true);
  EXPECT_THAT(log.lines, ElementsAre("Connecting"));
  // SetActive must not overwrite the state once "connect" returns, or the driver's early report
  // would be lost.
  EXPECT_EQ(component->ConnectionState(), "connecting");
}

}  // namespace
}  // namespace tavro
