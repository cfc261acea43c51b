// The window description reader: what a good description creates, the order in which settings
// reach their setters, and a clear refusal, with nothing created, for each kind of mistake.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "component/TavroSMSServer.h"
#include "component/TavroSMSServerStream.h"
#include "platform/ComponentStream.h"
#include "tavro/DefaultPassword.h"
#include "tests/driver_double/DriverDouble.h"

namespace tavro {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A class of the test's own whose setters write down the order in which they run.
struct TProbe : TComponent {
  // The count of living probes goes up here and down in the destructor, so a test can tell whether
  // a failed read destroyed what it had built.
  explicit TProbe(TComponent* owner) : TComponent(owner) { ++alive; }
  ~TProbe() override { --alive; }

  // The setters store the value and then append their property's name to the shared list, so after
  // a read the list shows the sequence in which the reader called them.
  void SetFlag(bool value) {
    flag = value;
    order.push_back("Flag");
  }
  void SetCount(std::int32_t value) {
    count = value;
    order.push_back("Count");
  }
  void SetText(AnsiString value) {
    text = value;
    order.push_back("Text");
  }

  bool flag = false;
  std::int32_t count = 0;
  AnsiString text;
  std::function<void()> OnPing;
  std::function<void(std::int32_t)> OnCount;

  // Static, because the reader creates the probes itself and a test may want the record without
  // holding one. It outlives a test, so SetUp clears it.
  static inline std::vector<std::string> order;
  // SetUp does not reset this, so a test takes the value beforehand and compares against that, not
  // against zero.
  static inline int alive = 0;
  static inline int constructionsLeft = -1;  // >= 0: construction fails once it reaches 0
};

// Adapts a setter written for TProbe to the general TComponent signature. The static_cast is
// unchecked, so a property made here must be listed under a class whose constructor function
// returns a TProbe. The reader must also hand over a value of the stated kind: std::get in the
// setters throws std::bad_variant_access on another alternative.
TPublishedProperty ProbeProperty(const char* name, TPropertyKind kind,
                                 std::function<void(TProbe&, const TPropertyValue&)> set) {
  // The setter is captured by copy because the returned property outlives this function's
  // parameter.
  return {name, kind, typeid(void), [set](TComponent& c, const TPropertyValue& v) { set(static_cast<TProbe&>(c), v); }};
}

// Registers TProbe under its text name. The sequence of the property list matters: it is the order
// in which settings are applied, which one test checks as Flag, Count, Text. SetUp calls this
// before each test, so registering the same class repeatedly in one process has to work.
void RegisterProbe() {
  RegisterComponentClass({
      "TProbe",
      [](TComponent* owner) -> TComponent* {
        // Zero is tested before the countdown. Starting from 2, the first two constructions leave
        // 1 and then 0, and the third throws before a TProbe exists, so the living count is
        // untouched by it. A negative value skips both lines and sets no limit.
        if (TProbe::constructionsLeft == 0) throw std::runtime_error("no more probes");
        if (TProbe::constructionsLeft > 0) --TProbe::constructionsLeft;
        return new TProbe(owner);
      },
      {
          ProbeProperty("Flag", TPropertyKind::Bool,
                        [](TProbe& p, const TPropertyValue& v) { p.SetFlag(std::get<bool>(v)); }),
          ProbeProperty("Count", TPropertyKind::Int,
                        [](TProbe& p, const TPropertyValue& v) { p.SetCount(std::get<std::int32_t>(v)); }),
          ProbeProperty("Text", TPropertyKind::String,
                        [](TProbe& p, const TPropertyValue& v) { p.SetText(std::get<AnsiString>(v)); }),
          PublishedEvent<TProbe>("OnPing", &TProbe::OnPing),
          PublishedEvent<TProbe>("OnCount", &TProbe::OnCount),
      },
  });
}

// Tests read a description into the owner with the method table, then look at the components, at
// the handler log in calls, or at what the driver double recorded.
class WindowDescriptionTest : public ::testing::Test {
 protected:
  // The driver double and the probe's statics are shared by the whole process, so what an earlier
  // test left there is wiped first. In particular, a construction limit used up by one test would
  // make later ones throw.
  void SetUp() override {
    DriverDouble::Get().Reset();
    RegisterTavroSMSServerClass();
    RegisterProbe();
    TProbe::order.clear();
    TProbe::constructionsLeft = -1;
    // The function type is spelled out because a lambda has a type of its own, while binding
    // depends on the declared type: FormCount, stored as taking an integer, is refused for OnPing.
    // The handlers write to this fixture's log, so they must not be called after it is gone.
    methods.Add<std::function<void()>>("FormPing", [this] { calls.push_back("FormPing"); });
    methods.Add<std::function<void(std::int32_t)>>(
        "FormCount", [this](std::int32_t n) { calls.push_back("FormCount " + std::to_string(n)); });
    methods.Add<TNotificationEventWithStatus>("FormError", [this](std::int32_t code, AnsiString message) {
      calls.push_back("FormError " + std::to_string(code) + " " + message);
    });
  }

  std::vector<std::string> DriverCommands() const {
    std::vector<std::string> commands;
    for (const DriverCall& call : DriverDouble::Get().Calls()) {
      if (call.kind == DriverCall::Kind::SetLogin)
        commands.push_back("setLogin " + call.server + ":" + std::to_string(call.port));
      if (call.kind == DriverCall::Kind::InfoReceivedStart) commands.push_back(call.command);
    }
    return commands;
  }

  // Has no owner itself and becomes the owner of what the tests read. The fixture is built anew
  // for each test, so names used in one test are free again in the next.
  TComponent owner{nullptr};
  TMethodTable methods;
  std::vector<std::string> calls;
};

TEST_F(WindowDescriptionTest, CreatesTheComponentWithItsSettingsAndBindings) {
  const std::vector<TComponent*> created = ReadComponents(R"(// a comment line
object TavroSMSServer1: TTavroSMSServer
  Active = False
  ServerIP = '10.1.2.3'   // a comment after a value
  ServerPort = 2775
  UserName = 'O''Brien // not a comment'
  AutoReconnectIfLinkDown = True
  OnError = FormError
end
)",
                                                          &owner, methods);
  ASSERT_EQ(created.size(), 1u);
  auto* server = dynamic_cast<TTavroSMSServer*>(owner.FindComponent("TavroSMSServer1"));
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(created[0], server);
  EXPECT_EQ(server->Name, "TavroSMSServer1");
  EXPECT_EQ(server->Owner(), &owner);
  EXPECT_FALSE(server->Active());
  EXPECT_EQ(server->ServerIP, "10.1.2.3");
  EXPECT_EQ(server->ServerPort, 2775);
  // The doubled quote is read as one, and the slashes stay in the value because a comment cannot
  // begin inside quotes.
  EXPECT_EQ(server->UserName, "O'Brien // not a comment");
  EXPECT_EQ(server->UserPassword, kDefaultPassword) << "left out, the password keeps the build's default";
  EXPECT_TRUE(server->AutoReconnectIfLinkDown);

  // The binding is the form's method: raising the event runs it.
  DriverDouble::Get().Notify(server->InstanceNumber(), "unknownError", "boom");
  // The driver's "unknownError" notification reaches the handler as code 500 with the payload as
  // its message, and the handler in SetUp joins the two into this text.
  EXPECT_THAT(calls, ElementsAre("FormError 500 boom"));
  EXPECT_FALSE(server->OnServerConnected) << "events the description leaves out stay unassigned";
}

// The stored False still goes through the setter, which sends one "disconnect". The port that
// follows is stored without a driver command, so nothing else appears.
TEST_F(WindowDescriptionTest, StoredActiveFalseSendsDisconnectOnceWhileLoading) {
  ReadComponents("object TavroSMSServer1: TTavroSMSServer\n  Active = False\n  ServerPort = 9334\nend\n", &owner,
                 methods);
  EXPECT_THAT(DriverCommands(), ElementsAre("disconnect"));
}

TEST_F(WindowDescriptionTest, StoredActiveTrueConnectsWithTheSettingsOfThatMoment) {
  // Active comes first in published order, so it logs in before the stored address is set,
  // wherever the text puts it.
  ReadComponents("object S: TTavroSMSServer\n  ServerIP = '10.9.9.9'\n  ServerPort = 1\n  Active = True\nend\n", &owner,
                 methods);
  EXPECT_THAT(DriverCommands(), ElementsAre("setLogin 127.0.0.1:9334", "connect"));
  auto* server = dynamic_cast<TTavroSMSServer*>(owner.FindComponent("S"));
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->ServerIP, "10.9.9.9");
}

// The text lists the settings in exactly the reverse of the registered order, so applying them as
// written would give Text, Count, Flag and fail.
TEST_F(WindowDescriptionTest, AppliesSettingsInPublishedOrderWhateverTheTextOrder) {
  ReadComponents("object P: TProbe\n  Text = 'x'\n  Count = -7\n  Flag = True\nend\n", &owner, methods);
  EXPECT_THAT(TProbe::order, ElementsAre("Flag", "Count", "Text"));
}

TEST_F(WindowDescriptionTest, ReadsValuesOfEveryKind) {
  struct Case {
    const char* line;
    bool flag;
    std::int32_t count;
    AnsiString text;
  };
  // Fields a line does not set are expected at the probe's defaults, so a value landing in the
  // wrong property shows too. The two large counts are the limits of a 32-bit integer; the lower
  // is written as a subtraction because 2147483648 by itself does not fit that type. Four quotes
  // are an outer pair around one doubled quote, giving a single quote character.
  const Case cases[] = {
      {"Count = 2147483647", false, 2147483647, ""},
      {"Count = -2147483648", false, -2147483647 - 1, ""},
      {"Count = +12", false, 12, ""},
      {"Text = ''", false, 0, ""},
      {"Text = ''''", false, 0, "'"},
      {"Text = '\xE2\x82\xAC \xC3\xA9'", false, 0, "\x80 \xE9"},  // UTF-8 in the text, Windows-1252 in the value
      {"Flag = True", true, 0, ""},
      {"Flag = False", false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A new owner for each case, because the name P is used again and an owner refuses a name it
    // already has.
    TComponent form(nullptr);
    const auto created = ReadComponents(std::string("object P: TProbe\n") + c.line + "\nend\n", &form, methods);
    // Stops the test if nothing was created, since the next line indexes the list.
    ASSERT_EQ(created.size(), 1u);
    const auto& probe = static_cast<const TProbe&>(*created[0]);
    EXPECT_EQ(probe.flag, c.flag);
    EXPECT_EQ(probe.count, c.count);
    EXPECT_EQ(probe.text, c.text);
  }
}

TEST_F(WindowDescriptionTest, BindsEventsToMethodsOfTheirOwnType) {
  const auto created =
      ReadComponents("object P: TProbe\n  OnPing = FormPing\n  OnCount = FormCount\nend\n", &owner, methods);
  auto& probe = static_cast<TProbe&>(*created.at(0));
  probe.OnPing();
  probe.OnCount(3);
  EXPECT_THAT(calls, ElementsAre("FormPing", "FormCount 3"));
}

// The text mixes line endings on purpose: a blank line ending in CR LF, an object written with CR
// LF, and a last "end" with no line break at all. Empty text is not a mistake and gives an empty
// list.
TEST_F(WindowDescriptionTest, CreatesSeveralObjectsInTheOrderWritten) {
  const auto created =
      ReadComponents("object A: TProbe\nend\n\r\nobject B: TProbe\r\n  Count = 1\r\nend", &owner, methods);
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[0]->Name, "A");
  EXPECT_EQ(created[1]->Name, "B");
  EXPECT_EQ(static_cast<TProbe*>(created[1])->count, 1);
  EXPECT_EQ(owner.ComponentCount(), 2);
  EXPECT_TRUE(ReadComponents("", &owner, methods).empty());
}

TEST_F(WindowDescriptionTest, RefusesMistakesWithTheLineAndWhatWasExpected) {
  struct Case {
    const char* what;
    const char* text;
    int line;
    const char* reason;
  };
  // Lines count from 1, and the reason need only contain the given words. Where two lines are
  // involved, the later one is reported: a property set twice is refused at the second setting,
  // and an unclosed object at the last line, with the earlier line named in the reason. Object
  // names clash regardless of case, as P and p do, while property names must match exactly.
  // 2147483648 is one more than the largest value Count can hold.
  const Case cases[] = {
      {"unknown class", "object X: TNothing\nend\n", 1, "unknown class TNothing"},
      {"unknown property", "object P: TProbe\n  Colour = 1\nend\n", 2, "TProbe has no published property Colour"},
      {"property names are exact", "object P: TProbe\n  count = 1\nend\n", 2, "no published property count"},
      {"unknown method", "object P: TProbe\n  OnPing = FormMissing\nend\n", 2,
       "no method named FormMissing for OnPing"},
      {"method of another type", "object P: TProbe\n  OnPing = FormCount\nend\n", 2, "FormCount does not fit OnPing"},
      {"bool expected", "object P: TProbe\n  Flag = yes\nend\n", 2, "Flag expects True or False, found 'yes'"},
      {"bool is exact", "object P: TProbe\n  Flag = true\nend\n", 2, "Flag expects True or False"},
      {"integer expected", "object P: TProbe\n  Count = '12'\nend\n", 2,
       "Count expects an integer, found the string '12'"},
      {"integer too large", "object P: TProbe\n  Count = 2147483648\nend\n", 2, "out of range for Count"},
      {"integer with letters", "object P: TProbe\n  Count = 12ab\nend\n", 2, "only the digits"},
      {"string expected", "object P: TProbe\n  Text = hello\nend\n", 2, "Text expects a string in single quotes"},
      {"method name expected", "object P: TProbe\n  OnPing = 'FormPing'\nend\n", 2, "expects the name of a method"},
      {"string not closed", "object P: TProbe\n  Text = 'abc\nend\n", 2, "string is not closed"},
      {"outside the code page", "object P: TProbe\n  Text = '\xCE\xA9'\nend\n", 2, "ANSI code page"},
      {"value missing", "object P: TProbe\n  Count =\nend\n", 2, "a value is missing"},
      {"text after the value", "object P: TProbe\n  Count = 1 2\nend\n", 2, "unexpected '2' after the value of Count"},
      {"set twice", "object P: TProbe\n  Count = 1\n  Count = 2\nend\n", 3, "Count is set twice (first on line 2)"},
      {"property outside", "Count = 1\n", 1, "outside an object"},
      {"end missing", "object P: TProbe\n  Count = 1\n", 2, "object P (line 1) is not closed"},
      {"end alone", "end\n", 1, "'end' without an object"},
      {"nested", "object P: TProbe\n  object Q: TProbe\n  end\nend\n", 2, "objects do not nest"},
      {"bad header", "object P TProbe\nend\n", 1, "expected 'object NAME: CLASS'"},
      {"same name twice", "object P: TProbe\nend\nobject p: TProbe\nend\n", 3, "a second object named p"},
      {"stray word", "object P: TProbe\n  Count\nend\n", 2,
       "expected 'object NAME: CLASS', 'PROPERTY = VALUE' or 'end'"},
      {"stray character", "object P: TProbe\n  Count = 1;\nend\n", 2, "unexpected character ';'"},
      {"no expressions", "object P: TProbe\n  Count = 1+1\nend\n", 2, "unexpected '+1' after the value of Count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TComponent form(nullptr);
    // The driver double is not reset between cases, so the number of recorded calls is compared
    // before and after.
    const int driversBefore = static_cast<int>(DriverDouble::Get().Calls().size());
    try {
      ReadComponents(c.text, &form, methods);
      // Reached when the reader accepts the text. The failure is recorded without leaving the
      // loop, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Line(), c.line);
      EXPECT_THAT(e.Reason(), HasSubstr(c.reason));
      EXPECT_THAT(e.what(), HasSubstr("line " + std::to_string(c.line) + ": "));
    }
    EXPECT_EQ(form.ComponentCount(), 0) << "nothing is created from a description with a mistake";
    EXPECT_EQ(static_cast<int>(DriverDouble::Get().Calls().size()), driversBefore);
  }
}

// The mistake is on the fifth line, after a complete and valid object. Passing requires the whole
// text to be checked before the first component is created, because running the first object's
// Active would already send "disconnect".
TEST_F(WindowDescriptionTest, AMistakeAfterAGoodObjectCreatesNeitherOfThem) {
  const char* text =
      "object TavroSMSServer1: TTavroSMSServer\n  Active = False\nend\nobject P: TProbe\n  Count = x\nend\n";
  EXPECT_THROW(ReadComponents(text, &owner, methods), EReadError);
  EXPECT_EQ(owner.ComponentCount(), 0);
  EXPECT_TRUE(DriverCommands().empty()) << "the first object's Active must not have run";
}

// Here the clash is with a component left by an earlier call, not with another object in the same
// text. It is reported at the header line of the new object, and the existing component stays.
TEST_F(WindowDescriptionTest, RefusesANameTheOwnerAlreadyHas) {
  ReadComponents("object P: TProbe\nend\n", &owner, methods);
  try {
    ReadComponents("object P: TProbe\nend\n", &owner, methods);
    FAIL() << "a second P was accepted";
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Line(), 1);
    EXPECT_THAT(e.Reason(), HasSubstr("already has a component named P"));
  }
  EXPECT_EQ(owner.ComponentCount(), 1);
}

TEST_F(WindowDescriptionTest, AFailingConstructorTakesBackWhatTheCallCreated) {
  // Lets A and B be constructed and makes C throw. By then the description has passed its checks,
  // so the reader has to destroy the two it made; both the living count and the owner's list must
  // return to where they were.
  TProbe::constructionsLeft = 2;
  const int aliveBefore = TProbe::alive;
  EXPECT_THROW(ReadComponents("object A: TProbe\nend\nobject B: TProbe\nend\nobject C: TProbe\nend\n", &owner, methods),
               std::runtime_error);
  EXPECT_EQ(TProbe::alive, aliveBefore);
  EXPECT_EQ(owner.ComponentCount(), 0);
}

// Pins the published order because it decides how a description is applied. Active stands first,
// so a stored True logs in with the values held before the address and user settings arrive;
// moving it would change which login is sent.
TEST_F(WindowDescriptionTest, TheComponentClassPublishesItsPropertiesInStoredOrder) {
  const auto cls = FindComponentClass("TTavroSMSServer");
  ASSERT_NE(cls, nullptr);
  std::vector<std::string> names;
  for (const TPublishedProperty& p : cls->Properties) names.push_back(p.Name);
  EXPECT_THAT(names, ElementsAre("Active", "ServerIP", "ServerPort", "UserName", "UserPassword",
                                 "AutoReconnectIfLinkDown", "OnServerConnecting", "OnServerConnected",
                                 "OnServerCouldNotConnect", "OnServerDisconnected", "OnSMSReceived", "OnSMSTransmitted",
                                 "OnSMSDelivered", "OnSMSUndeliverable", "OnSMSAccepted", "OnSMSRejected", "OnError"));
  EXPECT_EQ(FindComponentClass("ttavrosmsserver"), nullptr) << "class names are exact";
}

}  // namespace
}  // namespace tavro
