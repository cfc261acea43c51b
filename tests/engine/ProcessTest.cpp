// The program: its listening line, exit on SIGTERM with a summary, --quiet, --help, bad
// arguments, accounts file errors, and restarting on the same port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>

#include "tavro/Version.h"
#include "tests/engine/RawClient.h"
#include "tests/engine/TempFile.h"
#include "tests/support/EngineProcess.h"

namespace tavro::test {
namespace {

namespace cmd = smpp::cmd;
namespace st = smpp::status;

// The expected line is built from the port the running engine reports, so the test needs no fixed
// port number.
TEST(EngineProgram, PrintsTheListeningLineFirst) {
  EngineProcess engine;
  const auto lines = engine.Lines();
  // This has to be an ASSERT: calling front() on an empty container is undefined, so the test must
  // stop here if nothing was printed.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "listening on 127.0.0.1:" + std::to_string(engine.Port()));
}

// The summary counts links and binds separately. The client and the stranger make 2 sessions, but
// the stranger never binds, so binds stays at 1. The one submit leads to one echo (delivered 1)
// and one receipt (receipts 1).
TEST(EngineProgram, SigtermExitsCleanlyWithASummary) {
  EngineProcess engine({"--receipt-delay", "0"});
  {
    auto client = BoundClient(engine.Port());
    auto echo = TextMessage("+19995550101", "echo me", 0x01);
    // The submit and both deliveries must be over before the stop, because the totals checked at
    // the end include them.
    ASSERT_TRUE(client->Submit(echo));
    ASSERT_TRUE(client->NextDeliver());  // the echo
    ASSERT_TRUE(client->NextDeliver());  // its receipt
    RawClient stranger(engine.Port());   // still connected when the engine stops
    // Stopping inside the block keeps both connections open at that moment, so it is the engine
    // that ends the link and WaitClosed can observe it from the client's side.
    engine.Stop();
    EXPECT_TRUE(client->WaitClosed());
  }
  EXPECT_EQ(engine.ExitCode(), 0);
  const auto lines = engine.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "summary: sessions 2, binds 1, submits 1, delivered 1, receipts 1");
}

// One output level: args selects it, and the two flags say which kinds of line are expected from
// the same short session.
struct OutputCase {
  const char* name;
  std::vector<std::string> args;
  bool events;   // session events: connect, bind, close
  bool details;  // a line per submit and per deliver_sm
};
// GoogleTest finds this overload by argument-dependent lookup and shows the case's name in its
// messages; without it, it would dump the bytes of the struct.
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class OutputLevel : public ::testing::TestWithParam<OutputCase> {};

// Each level runs the same session: one bind, one submit, one echo, then the client hangs up. The
// first and last lines must be the same at all levels, and what lies between depends on the flags
// of the case.
TEST_P(OutputLevel, PrintsWhatTheLevelPromises) {
  const auto& c = GetParam();
  EngineProcess engine(c.args);
  {
    auto client = BoundClient(engine.Port());
    ASSERT_TRUE(client->Submit(TextMessage("+19995550101", "echo")));
    ASSERT_TRUE(client->NextDeliver());
  }
  // The client went away at the end of the block above. Waiting for the engine to log that makes
  // sure the close is put down to the peer and not to the stop that follows. A quiet engine prints
  // no such line, so there is nothing to wait for.
  if (c.events) {
    ASSERT_TRUE(engine.WaitForLine("closed", 5s));
  }
  engine.Stop();
  ASSERT_EQ(engine.ExitCode(), 0);
  const auto lines = engine.Lines();
  ASSERT_GE(lines.size(), 2u);
  // rfind with position 0 can match only at the start of the string, which makes this a prefix
  // test.
  EXPECT_EQ(lines.front().rfind("listening on ", 0), 0u);
  EXPECT_EQ(lines.back(), "summary: sessions 1, binds 1, submits 1, delivered 1, receipts 0");
  // Counts lines that contain the text, so a line holding it twice still counts once.
  auto count = [&](const std::string& what) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(what) != std::string::npos; });
  };
  EXPECT_EQ(count("bind_transceiver as \"admin\": ok"), c.events ? 1 : 0);
  EXPECT_EQ(count("closed (peer closed the link)"), c.events ? 1 : 0);
  // The space before "seq" matters: a line about submit_sm_resp would not match this text.
  EXPECT_EQ(count("submit_sm seq"), c.details ? 1 : 0);
  EXPECT_EQ(count("deliver_sm seq"), c.details ? 1 : 0);
  // With --quiet the listening line and the summary must be all there is, which also catches stray
  // lines that none of the counts above look for.
  if (!c.events) {
    EXPECT_EQ(lines.size(), 2u);
  }
}

// The last argument turns the case's name into the test's suffix, so names must be unique and keep
// to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Engine, OutputLevel,
                         ::testing::Values(OutputCase{"quiet", {"--quiet"}, false, false},
                                           OutputCase{"normal", {}, true, false},
                                           OutputCase{"verbose", {"--verbose"}, true, true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(EngineProgram, HelpListsEverySwitch) {
  const auto run = RunEngine({"--help"});
  ASSERT_EQ(run.exitCode, 0);
  // The list is kept by hand, so a new switch is checked only once it is added here. EXPECT rather
  // than ASSERT lets one run report all the missing names.
  for (const char* name : {"--listen",
                           "--accounts",
                           "--tls-cert",
                           "--tls-key",
                           "--receipt-delay",
                           "--unreachable",
                           "--echo",
                           "--receipt-id",
                           "--receipts-to",
                           "--any-source",
                           "--bind-timeout",
                           "--idle-timeout",
                           "--bind-fail-delay",
                           "--max-bind-failures",
                           "--window",
                           "--max-held",
                           "--max-session-memory",
                           "--max-account-memory",
                           "--throttle",
                           "--queue-full-every",
                           "--fail-every",
                           "--stop-answering-after",
                           "--drop-after",
                           "--refuse-binds",
                           "--hostile",
                           "--quiet",
                           "--verbose",
                           "--help",
                           "--version"})
    EXPECT_NE(run.out.find(name), std::string::npos) << name;
  EXPECT_EQ(run.err, "");
}

// The whole of stdout is compared, so an extra line or a missing newline fails too.
TEST(EngineProgram, VersionIsTheProjectsOnStdout) {
  const auto run = RunEngine({"--version"});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, std::string("tavro-engine ") + kVersion + "\n");
  EXPECT_EQ(run.err, "");
}

TEST(EngineProgram, ValuesMayFollowAnEqualsSignAndTheLastListenWins) {
  const auto port = FreeLoopbackPort();
  // Both spellings are used at once: "--listen=..." and "--listen ...". The first names port 1 and
  // the second the free port, so the check below fails if the first one wins.
  EngineProcess engine({"--listen=127.0.0.1:1", "--receipt-delay=0", "--listen", "127.0.0.1:" + std::to_string(port)});
  EXPECT_EQ(engine.Port(), port);
}

// One faulty command line and a piece of the error it must produce.
struct BadArgsCase {
  const char* name;
  std::vector<std::string> args;
  std::string message;  // part of what stderr must say
};

void PrintTo(const BadArgsCase& c, std::ostream* os) { *os << c.name; }

class BadArguments : public ::testing::TestWithParam<BadArgsCase> {};

// Bad arguments end with code 2, while a port that cannot be listened on gives 1 in
// CannotListenOnAPortInUse.
TEST_P(BadArguments, ExitWithCodeTwoAndSayWhy) {
  const auto& c = GetParam();
  const auto run = RunEngine(c.args);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("tavro-engine: "), std::string::npos) << run.err;
  // Cases with a mistyped option carry the word SECRET as its value; the error may name the option
  // but must not echo what was given to it.
  EXPECT_EQ(run.err.find("SECRET"), std::string::npos) << "a value typed by mistake is repeated: " << run.err;
  EXPECT_EQ(run.out, "") << "diagnostics go to stderr";
}

// Numeric cases sit just past a limit where there is one: 3600001 against a maximum of 3600000,
// and 0 where counting starts at 1. In one_value_each, --unreachable takes "+49" and leaves "+33"
// over as an unexpected argument.
INSTANTIATE_TEST_SUITE_P(
    Engine, BadArguments,
    ::testing::Values(
        BadArgsCase{"unknown_option", {"--frobnicate"}, "not expected: --frobnicate"},
        BadArgsCase{"missing_value", {"--throttle"}, "--throttle: 1 required N missing"},
        BadArgsCase{
            "not_a_number", {"--throttle", "ten"}, "--throttle: wants a whole number from 0 to 4294967295, not 'ten'"},
        BadArgsCase{"negative", {"--receipt-delay", "-5"}, "--receipt-delay: wants a whole number"},
        BadArgsCase{"too_big", {"--receipt-delay=3600001"}, "--receipt-delay: wants a whole number from 0 to 3600000"},
        BadArgsCase{"zero_every", {"--fail-every", "0"}, "--fail-every: wants a whole number from 1"},
        BadArgsCase{"listen_name", {"--listen", "localhost:9334"}, "--listen: wants ADDRESS:PORT"},
        BadArgsCase{"listen_port", {"--listen", "127.0.0.1:70000"}, "a port from 0 to 65535"},
        BadArgsCase{"listen_no_port", {"--listen", "127.0.0.1"}, "--listen: wants ADDRESS:PORT"},
        BadArgsCase{"receipt_id", {"--receipt-id", "octal"}, "--receipt-id: wants hex, decimal or padded, not 'octal'"},
        BadArgsCase{"receipts_to", {"--receipts-to", "all"}, "--receipts-to: wants submitter or any, not 'all'"},
        BadArgsCase{"hostile", {"--hostile", "rude"}, "--hostile: wants bad-length"},
        BadArgsCase{"echo", {"--echo", "echo"}, "--echo: wants a phone number"},
        BadArgsCase{"unreachable", {"--unreachable", "+49a"}, "--unreachable: wants a number prefix"},
        BadArgsCase{"one_value_each", {"--unreachable", "+49", "+33"}, "not expected: +33"},
        BadArgsCase{"mistyped_option_value", {"--pasword=SECRET"}, "not expected: --pasword (what was given"},
        BadArgsCase{"mistyped_option_word", {"--tls-kye", "SECRET", "--quiet"}, "not expected: --tls-kye"},
        BadArgsCase{"flag_with_bad_value", {"--quiet=maybe"}, "--quiet"},
        BadArgsCase{"quiet_verbose", {"--quiet", "--verbose"}, "cannot be used together"},
        BadArgsCase{"no_accounts_file",
                    {"--accounts", "/nonexistent/tavro-accounts"},
                    "/nonexistent/tavro-accounts: cannot be opened: No such file or directory"},
        BadArgsCase{"accounts_folder", {"--accounts", "/tmp"}, "accounts file /tmp is a folder"}),
    [](const auto& p) { return std::string(p.param.name); });

struct AccountsFileCase {
  const char* name;
  std::string content;
  std::string message;
};

void PrintTo(const AccountsFileCase& c, std::ostream* os) { *os << c.name; }

class BadAccountsFile : public ::testing::TestWithParam<AccountsFileCase> {};

// The message must name the file as well as the fault. Passwords in the table contain SECRET, so a
// message that quotes the offending line in full is caught.
TEST_P(BadAccountsFile, NamesTheLine) {
  const auto& c = GetParam();
  TempFile file(c.content);
  const auto run = RunEngine({"--accounts", file.Path()});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find(file.Path()), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("SECRET"), std::string::npos) << "a password in an error: " << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Engine, BadAccountsFile,
    ::testing::Values(
        AccountsFileCase{"one_field", "alice SECRET\n\n# fine so far\nbob\n",
                         "line 4: expected 'SYSTEM-ID PASSWORD [PHONE]'"},
        AccountsFileCase{"four_fields", "alice SECRET +4911 extra\n", "line 1: expected"},
        AccountsFileCase{"long_system_id", "a234567890123456 SECRET\n", "line 1: system id longer than 15"},
        AccountsFileCase{"long_password", "alice SECRET789\n", "line 1: password longer than 8"},
        AccountsFileCase{"bad_phone", "alice SECRET 0800-FLOWERS\n", "line 1: phone number must be digits"},
        AccountsFileCase{"duplicate_id", "alice SECRET\nalice SECRET2\n",
                         "line 2: system id 'alice' is already defined"},
        AccountsFileCase{"duplicate_phone", "alice SECRET +4911\nbob SECRET 4911\n",
                         "line 2: phone number 4911 already belongs"},
        AccountsFileCase{"only_comments", "# nobody\n\n   \n", "holds no account"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(EngineProgram, CannotListenOnAPortInUse) {
  // SOCK_CLOEXEC keeps a program started from this test from inheriting the descriptor.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // Zeroing the address leaves the port at 0, which asks the kernel to pick a free one.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The socket must be listening, not merely bound: on Linux a listening socket blocks the port
  // even for a program that sets SO_REUSEADDR.
  ASSERT_EQ(listen(fd, 1), 0);
  // Overwrites addr with the address really bound, which is where the chosen port is read from.
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const auto port = std::to_string(ntohs(addr.sin_port));
  const auto run = RunEngine({"--listen", "127.0.0.1:" + port});
  // Closed only after the run, since the port has to stay taken while the engine tries it, and
  // before the checks, whatever they find.
  close(fd);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("cannot listen on 127.0.0.1:" + port + ": Address already in use"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("pick another with --listen ADDR:PORT"), std::string::npos) << "what to do\n" << run.err;
}

// The same EngineProcess is started twice, and the second start must get the port of the first
// although a connection on it was cut off moments earlier.
TEST(EngineProgram, RestartsOnTheSamePortAtOnce) {
  EngineProcess engine;
  const auto port = engine.Port();
  auto before = BoundClient(port);  // an established connection leaves the port in TIME_WAIT
  engine.Kill();
  EXPECT_FALSE(engine.Running());
  EXPECT_FALSE(engine.ExitCode());
  EXPECT_TRUE(before->WaitClosed());
  engine.Start();
  EXPECT_TRUE(engine.Running());
  EXPECT_EQ(engine.Port(), port);
  auto after = BoundClient(port);
  // A bind and an accepted submit show that the restarted engine does its work again, beyond
  // merely holding the port.
  const auto resp = after->Submit(TextMessage("+4916000001", "again"));
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->command_status, st::ROK);
}

TEST(EngineProgram, ListensWhereItIsTold) {
  const auto port = FreeLoopbackPort();
  EngineProcess engine({"--listen", "127.0.0.1:" + std::to_string(port)});
  EXPECT_EQ(engine.Port(), port);
  // Binding a client proves that the engine really serves on the port and does not just report it;
  // an exception from BoundClient is recorded as a failure of this check.
  EXPECT_NO_THROW(BoundClient(port));
}

}  // namespace
}  // namespace tavro::test
