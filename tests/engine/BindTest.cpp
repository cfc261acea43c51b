// Binds: each outcome, the bind state rules, and what the engine logs about them.
#include <gtest/gtest.h>

#include "tavro/DefaultPassword.h"
#include "tests/engine/CleanExit.h"
#include "tests/engine/RawClient.h"
#include "tests/engine/TempFile.h"
#include "tests/support/EngineProcess.h"

namespace tavro::test {
namespace {

namespace cmd = smpp::cmd;
namespace st = smpp::status;

// One row of the bind table: how the engine is started, what the client sends and the status it
// must get back. An empty password stands for the default, so a row cannot test a bind with a
// truly empty one.
struct BindCase {
  const char* name;
  std::vector<std::string> engineArgs;
  std::uint32_t command;
  std::string systemId;
  std::string password;  // empty: the built-in default password
  std::uint32_t expected;
};

// GoogleTest finds this by argument lookup and prints the case name in failures instead of the
// bytes of the struct.
void PrintTo(const BindCase& c, std::ostream* os) { *os << c.name; }

class BindOutcome : public ::testing::TestWithParam<BindCase> {};

// Each case gets its own engine process, so failed binds in one case cannot affect the next.
TEST_P(BindOutcome, AnswersWithTheExpectedStatus) {
  const auto& c = GetParam();
  EngineProcess engine(c.engineArgs);
  RawClient client(engine.Port());
  const auto status = client.Bind(c.command, c.systemId, c.password.empty() ? kDefaultPassword : c.password);
  ASSERT_TRUE(status) << "bind not answered";
  EXPECT_EQ(*status, c.expected) << smpp::StatusText(*status);
  // The outcome is one line naming the system id, and the link stays usable either way.
  EXPECT_TRUE(engine.WaitForLine("as \"" + c.systemId + "\": " + (c.expected == st::ROK ? "ok" : "refused"), 5s));
  // Sent after refused binds as well, so an engine that dropped the connection on a refusal would
  // fail here.
  EXPECT_TRUE(client.Request(smpp::MakeEnquireLink(0)));
}

// The name of each case becomes part of the test name, where GoogleTest takes only letters, digits
// and underscores, and each must be unique. The prefix case checks that the whole password is
// compared, and relies on the default being longer than three characters. The refuse_binds case
// sends good credentials, so its status can only come from the option.
INSTANTIATE_TEST_SUITE_P(
    Engine, BindOutcome,
    ::testing::Values(BindCase{"transmitter", {}, cmd::BindTransmitter, "admin", "", st::ROK},
                      BindCase{"receiver", {}, cmd::BindReceiver, "admin", "", st::ROK},
                      BindCase{"transceiver", {}, cmd::BindTransceiver, "admin", "", st::ROK},
                      BindCase{"wrong_password", {}, cmd::BindTransceiver, "admin", "wrong", st::RINVPASWD},
                      BindCase{"password_prefix",
                               {},
                               cmd::BindTransceiver,
                               "admin",
                               std::string(kDefaultPassword).substr(0, 3),
                               st::RINVPASWD},
                      BindCase{"unknown_system_id", {}, cmd::BindTransceiver, "nobody", "", st::RINVSYSID},
                      BindCase{"refuse_binds", {"--refuse-binds"}, cmd::BindTransceiver, "admin", "", st::RBINDFAIL}),
    [](const auto& p) { return std::string(p.param.name); });

// Tries all three bind types on a session that is already bound. The submit at the end shows that
// the refusals did not undo the first bind.
TEST(EngineBind, SecondBindOnABoundSessionIsRefusedAndTheFirstStands) {
  EngineProcess engine;
  auto client = BoundClient(engine.Port());
  for (const auto command : {cmd::BindTransceiver, cmd::BindReceiver, cmd::BindTransmitter}) {
    const auto status = client->Bind(command, "admin", kDefaultPassword);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, st::RALYBND) << smpp::CommandName(command);
  }
  const auto resp = client->Submit(TextMessage("+4916000001", "still bound"));
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->command_status, st::ROK);
}

// Covers both ways to lack the right: no bind at all, and a bind that only receives. The unbound
// case also checks the command id, so the refusal has to come as a submit_sm_resp and not as a
// generic_nack.
TEST(EngineBind, SubmitNeedsATransmittingBind) {
  EngineProcess engine;
  {
    RawClient unbound(engine.Port());
    const auto resp = unbound.Submit(TextMessage("+4916000001", "too early"));
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->command_id, cmd::SubmitSmResp);
    EXPECT_EQ(resp->command_status, st::RINVBNDSTS);
  }
  auto receiver = BoundClient(engine.Port(), "admin", "", cmd::BindReceiver);
  const auto resp = receiver->Submit(TextMessage("+4916000001", "receivers cannot send"));
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->command_status, st::RINVBNDSTS);
}

// All three clients are bound before the first submit and stay alive through the loop, so a later
// bind that displaced an earlier one would show up as a failed submit.
TEST(EngineBind, OneAccountMayBindSeveralSessionsAtOnce) {
  EngineProcess engine;
  auto first = BoundClient(engine.Port());
  auto second = BoundClient(engine.Port());
  auto third = BoundClient(engine.Port(), "admin", "", cmd::BindTransmitter);
  for (auto* client : {first.get(), second.get(), third.get()}) {
    const auto resp = client->Submit(TextMessage("+4916000001", "hello"));
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->command_status, st::ROK);
  }
}

TEST(EngineBind, AccountsFromAFileAndNoPasswordInTheOutput) {
  // The file mixes what the parser has to accept: a comment line, an empty line, leading blanks,
  // runs of spaces, a tab, a missing phone number and a comment after the fields.
  TempFile accounts("# test accounts\n\nalice  s3cr3tA  +4911111\n  bob\ts3cr3tB # no phone\n");
  // Failed binds answered at once: their delay is not what this is about.
  EngineProcess engine({"--accounts", accounts.Path(), "--bind-fail-delay", "0"});
  {
    RawClient a(engine.Port());
    EXPECT_EQ(a.Bind(cmd::BindTransceiver, "alice", "s3cr3tA"), st::ROK);
    RawClient b(engine.Port());
    EXPECT_EQ(b.Bind(cmd::BindTransceiver, "bob", "s3cr3tB"), st::ROK);
    RawClient wrong(engine.Port());
    // This is a valid password, but of alice, so it checks that a password counts only for its own
    // account.
    EXPECT_EQ(wrong.Bind(cmd::BindTransceiver, "bob", "s3cr3tA"), st::RINVPASWD);
    // The built-in account is not there when a file names the accounts.
    RawClient admin(engine.Port());
    EXPECT_EQ(admin.Bind(cmd::BindTransceiver, "admin", kDefaultPassword), st::RINVSYSID);
  }
  // The four clients went out of scope with the block above. Waiting for their "closed" lines
  // makes sure the sessions have ended before the engine is stopped and its output searched.
  ASSERT_TRUE(engine.WaitForLines("closed", 4, 5s));
  ExpectCleanExit(engine);
  for (const auto& line : engine.Lines()) {
    // Both passwords in the file begin with this text, so one search covers them, the failed bind
    // included.
    EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    EXPECT_EQ(line.find(kDefaultPassword), std::string::npos) << line;
  }
}

// The newline and the escape character must come out as \x0a and \x1b, so that a system id cannot
// split a log line in two. The expected text is matched within a single line.
TEST(EngineBind, SystemIdIsLoggedSafely) {
  EngineProcess engine;
  RawClient client(engine.Port());
  EXPECT_EQ(client.Bind(cmd::BindTransceiver, "x\ny\x1b", "pw"), st::RINVSYSID);
  EXPECT_TRUE(engine.WaitForLine("as \"x\\x0ay\\x1b\": refused", 5s));
}

}  // namespace
}  // namespace tavro::test
