// tavro-sms end to end: the program run as a child process against tavro-engine on a free
// loopback port, as a user or a script would run it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "tavro/DefaultPassword.h"
#include "tests/cli/ChildProcess.h"
#include "tests/support/EngineProcess.h"

namespace tavro::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Runs the built program as a child process, mostly against an EngineProcess that the test starts
// and whose switches bring about the failure wanted, and judges only what a caller sees: exit
// status, standard output and standard error. RunProgram serves runs that end by themselves;
// ChildProcess serves a listener that must stay up while other runs send to it. Settings for the
// driver go through the environment, which the child inherits, so they are set before the start
// and removed after it. The statuses expected are 0 for success, 1 for not delivered, 2 for
// unusable input, 3 for no or a lost connection and 4 for no answer or report in time.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Only finished lines count: "a\nb" gives just "a", as what follows the last line break is
  // dropped.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Gives the first line that starts with the prefix, or -1. Since -1 is smaller than any index, a
// missing line makes the order checks of the caller fail.
int IndexOf(const std::vector<std::string>& lines, const std::string& prefix) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
  }
  return -1;
}

// A file of the test's own, removed at the end.
class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    char name[] = "/tmp/tavro-sms-test-XXXXXX";
    const int fd = mkstemp(name);
    // Throws because GoogleTest's fatal assertions return from the function they are in, which a
    // constructor does not allow.
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    path_ = name;
    // The temporary stream is flushed and closed at the end of the statement, so a child started
    // next reads the whole content.
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Holds no engine, as each test needs its own with its own switches and accounts.
class TavroSmsTest : public ::testing::Test {
 protected:
  // The port goes in front of the test's arguments, so each run also shows that options are
  // accepted before the command.
  std::vector<std::string> Args(std::uint16_t port, std::vector<std::string> rest) {
    std::vector<std::string> args{TAVRO_SMS_PATH, "--port", std::to_string(port)};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
  }
};

TEST_F(TavroSmsTest, SendToTheEchoNumberPrintsEveryEventAndSucceedsOnceDeliveredAndEchoed) {
  EngineProcess engine;
  const std::string address = "127.0.0.1:" + std::to_string(engine.Port());
  // This number sends each message back, so one run covers sending, both reports and receiving;
  // --wait-reply keeps the program up until the echo has come.
  const RunResult run =
      RunProgram(Args(engine.Port(), {"send", "--to", "+19995550101", "--wait-reply", "Hello", "world"}));
  // Fatal, as the lines below are worthless without a finished run; both outputs are printed to
  // show why it failed.
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  const auto lines = Lines(run.out);
  ASSERT_GE(lines.size(), 7u) << run.out;
  EXPECT_EQ(lines[0], "Connecting to " + address);
  EXPECT_EQ(lines[1], "Connected to " + address);
  ASSERT_EQ(lines[2].rfind("SMS was created with SMS ID: ", 0), 0u);
  // The ID is whatever follows the first ": " on the line. The later events are looked up with it,
  // so they must belong to this message.
  const std::string id = lines[2].substr(lines[2].find(": ") + 2);
  const int accepted = IndexOf(lines, "SMS was accepted by the message engine for delivery. SMS ID: " + id);
  const int transmitted = IndexOf(lines, "SMS was accepted by the GSM service provider for delivery. SMS ID: " + id);
  const int delivered = IndexOf(lines, "SMS arrived to the recepient phone. SMS ID: " + id);
  const int echoed = IndexOf(lines, "SMS received from +19995550101 Hello world");
  // Acceptance, the provider's acceptance and arrival must come in this order, all after the
  // creation line at index 2. The echo is compared with acceptance only, because it may come
  // before or after the reports.
  EXPECT_GT(accepted, 2);
  EXPECT_GT(transmitted, accepted);
  EXPECT_GT(delivered, transmitted);
  EXPECT_GT(echoed, accepted);
  EXPECT_EQ(lines.back(), "Disconnected from " + address);
}

TEST_F(TavroSmsTest, TextInAnyScriptGoesOutAndComesBackInUtf8) {
  EngineProcess engine;
  const std::string text =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xD0\x9C\xD0\xB8\xD1\x80 \xE4\xBD\xA0\xE5\xA5\xBD";  // Gruesse Mir Nihao
  const RunResult run = RunProgram(Args(engine.Port(), {"send", "--to", "+19995550101", "--wait-reply", text}));
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  // The line break is part of the match, so nothing may follow the text.
  EXPECT_THAT(run.out, HasSubstr("SMS received from +19995550101 " + text + "\n"));
}

TEST_F(TavroSmsTest, AnUndeliverableMessageFailsWithItsReason) {
  // The switch takes the start of a number, so +15551234 falls under it while others are
  // delivered.
  EngineProcess engine({"--unreachable", "+1555"});
  const RunResult run = RunProgram(Args(engine.Port(), {"send", "--to", "+15551234", "hi"}));
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("SMS could not be delivered by the message engine. SMS ID: "));
  EXPECT_THAT(run.err, HasSubstr("the message to +15551234 could not be delivered"));
}

TEST_F(TavroSmsTest, WithoutAGatewayItSaysSoAndFails) {
  // A port that was free a moment ago, so that the connection is refused at once instead of timing
  // out.
  const std::uint16_t nobody = FreeLoopbackPort();
  const std::string address = "127.0.0.1:" + std::to_string(nobody);
  const RunResult run = RunProgram(Args(nobody, {"send", "--to", "+19995550101", "hi"}));
  EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("Could not connect to " + address));
  EXPECT_THAT(run.err, HasSubstr("could not connect to " + address));
  EXPECT_THAT(run.err, HasSubstr("--server and --port"));
  EXPECT_THAT(run.err, Not(HasSubstr("password"))) << "a refused login says so in words of its own (error 204)";
}

TEST_F(TavroSmsTest, TakesThePasswordFromAFileOrTheStandardInputAndNeverShowsIt) {
  // Each line is an account: name, password and, for the second, a number. The admin account keeps
  // the default password, so the row where bob gives none shows that the default is tried and
  // fails for him.
  const TempFile accounts("admin " + std::string(kDefaultPassword) + "\nbob B0bsPw7x +15550001\n");
  EngineProcess engine({"--accounts", accounts.Path()});
  const TempFile right("B0bsPw7x\n");
  const TempFile wrong("Wr0ngPw9\n");
  // A row holds the options that choose the password's source, the text for the standard input and
  // the exit status expected.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    int exitCode;
  };
  const Case cases[] = {
      {"file", {"--user", "bob", "--password-file", right.Path()}, "", 0},
      {"standard input", {"--user", "bob", "--password-stdin"}, "B0bsPw7x\n", 0},
      {"wrong password", {"--user", "bob", "--password-file", wrong.Path()}, "", 3},
      {"the default password is not bob's", {"--user", "bob"}, "", 3},
      {"missing file", {"--user", "bob", "--password-file", "/nonexistent/pw"}, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"send", "--to", "+19995550101", "--timeout", "20", "hi"});
    const RunResult run = RunProgram(Args(engine.Port(), args), c.input);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    // Looks for the tail of each password and not the whole, so a message that shows only part of
    // one is caught as well.
    EXPECT_THAT(run.out + run.err, Not(HasSubstr("Pw7x")));
    EXPECT_THAT(run.out + run.err, Not(HasSubstr("Pw9")));
    // Both refused logins must carry the engine's error. The missing file ends with status 2 and
    // never gets as far as logging in.
    if (c.exitCode == 3) {
      EXPECT_THAT(run.out, HasSubstr("Error 204 ("));
    }
  }
}

TEST_F(TavroSmsTest, ConfigGivesTheDriverItsLinksFile) {
  EngineProcess engine;
  // A mistake only the driver's reader of the file can find.
  const TempFile links("[[link]]\nserver = \"127.0.0.1\"\nwindwo = 8\n");
  // The misspelt key passes the program's own check, which only the path has to satisfy, and is
  // found when the driver reads the file. The error then travels back through the component and
  // ends the run as a failed connection.
  const RunResult bad = RunProgram(
      Args(engine.Port(), {"--config", links.Path(), "send", "--to", "+19995550101", "--timeout", "10", "hi"}));
  EXPECT_EQ(bad.exitCode, 3) << bad.out << bad.err;
  // The key stands on the third line of the file, and the message has to say so.
  const std::string error = "The links file " + links.Path() + ", line 3: unknown key 'windwo'";
  EXPECT_THAT(bad.out, HasSubstr("Error 500 (" + error));
  EXPECT_THAT(bad.err, HasSubstr("could not connect to 127.0.0.1:" + std::to_string(engine.Port()) + ": " + error))
      << "the reason, not a guess at it";

  // Rewrites the same file with the key spelt right, so the path stays the same and only the
  // content can explain the different result. The option now stands behind the text, which must
  // work too.
  std::ofstream(links.Path(), std::ios::trunc) << "[[link]]\nserver = \"127.0.0.1\"\nwindow = 8\n";
  const RunResult good = RunProgram(
      Args(engine.Port(), {"send", "--to", "+19995550101", "--timeout", "10", "hi", "--config", links.Path()}));
  EXPECT_EQ(good.exitCode, 0) << good.out << good.err;
}

TEST_F(TavroSmsTest, TheSuiteDoesNotTakeTheUsersOwnLinksFile) {
  // A user whose provider speaks TLS may well have said so for every link; the suite's engine
  // speaks plain TCP all the same.
  char config[] = "/tmp/tavro-sms-config-XXXXXX";
  // A folder of its own stands in for the user's configuration, so the real one is neither read
  // nor changed.
  ASSERT_NE(mkdtemp(config), nullptr);
  std::filesystem::create_directories(std::string(config) + "/tavroclient");
  std::ofstream(std::string(config) + "/tavroclient/links.toml") << "[[link]]\ntls = true\n";
  // Set before the child is started, since it gets a copy of the environment at that moment.
  setenv("XDG_CONFIG_HOME", config, 1);
  EngineProcess engine;
  const RunResult run = RunProgram(Args(engine.Port(), {"send", "--to", "+4912345", "--timeout", "10", "hi"}));
  // Cleaned up before the check, so a failure leaves nothing behind for the next test.
  unsetenv("XDG_CONFIG_HOME");
  std::filesystem::remove_all(config);
  EXPECT_EQ(run.exitCode, 0) << "the tests run with a links file of their own (TAVROCLIENT_LINKS_FILE, set by ctest)\n"
                             << run.out << run.err;
}

TEST_F(TavroSmsTest, TheDriversOldVariableNamesStillWorkAndSayTheNewOnes) {
  EngineProcess engine;
  // A mistake in each, so that the run shows the driver read it.
  const TempFile links("[[link]]\nwindwo = 8\n");
  // A row pairs an old variable name with the new one and gives a value with a mistake in it; the
  // effect is the complaint that proves the value was read.
  struct Case {
    const char* oldName;
    const char* newName;
    std::string value;
    std::string effect;  // on stdout or stderr
  };
  const Case cases[] = {
      {"TAVROCLIENT_CONF", "TAVROCLIENT_LINKS_FILE", links.Path(),
       "The links file " + links.Path() + ", line 2: unknown key 'windwo'"},
      {"TAVROCLIENT_CONFIG", "TAVROCLIENT_SETTINGS", "windwo=8", "tavroclient: TAVROCLIENT_CONFIG: "},
  };
  const char* suiteLinks = std::getenv("TAVROCLIENT_LINKS_FILE");
  // Copied at once, because the pointer from getenv may no longer hold once the variable is
  // removed or set again.
  const std::string saved = suiteLinks != nullptr ? suiteLinks : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oldName);
    // Only the name under test is left out: the suite's own links file stays for the other.
    unsetenv(c.newName);
    setenv(c.oldName, c.value.c_str(), 1);
    const RunResult run = RunProgram(Args(engine.Port(), {"send", "--to", "+19995550101", "--timeout", "10", "hi"}));
    unsetenv(c.oldName);
    // Put back in each round, as the first row removes this very variable and the second needs it
    // again.
    if (!saved.empty()) setenv("TAVROCLIENT_LINKS_FILE", saved.c_str(), 1);
    // The two complaints come out on different streams, so both are searched. The exit status is
    // not checked, as only the first mistake is about the links file.
    EXPECT_THAT(run.out + run.err, HasSubstr(c.effect));
    const std::string warning =
        std::string("tavroclient: ") + c.oldName + " is an old name that will go away; set " + c.newName + " instead";
    EXPECT_THAT(run.err, HasSubstr(warning));
    // The first and the last place found are the same only if the warning appears once; that it
    // appears at all is checked just above.
    EXPECT_EQ(run.err.find(warning), run.err.rfind(warning)) << "once\n" << run.err;
  }
}

TEST_F(TavroSmsTest, ListenPrintsIncomingMessagesUntilInterrupted) {
  const TempFile accounts("admin " + std::string(kDefaultPassword) + "\nbob B0bsPw7x +15550001\n");
  const TempFile password("B0bsPw7x\n");
  EngineProcess engine({"--accounts", accounts.Path()});
  const std::string address = "127.0.0.1:" + std::to_string(engine.Port());

  ChildProcess listener(Args(engine.Port(), {"listen", "--user", "bob", "--password-file", password.Path()}));
  // The senders must not start before the listener is logged in. Waiting for the line break as
  // well means the whole line has arrived, not just a piece of it.
  ASSERT_TRUE(listener.WaitForOut("Connected to " + address + "\n", 10s)) << listener.Out() << listener.Err();

  struct Message {
    const char* text;
    const char* shown;
  };
  // The third would retitle the terminal and ring its bell if it were printed raw.
  for (const Message& m : {Message{"first", "first"},
                           Message{"Gr\xC3\xBC\xC3\x9F"
                                   "e",
                                   "Gr\xC3\xBC\xC3\x9F"
                                   "e"},
                           Message{"\x1B]0;pwned\x07!", "\\x1B]0;pwned\\x07!"}}) {
    // The sender logs in with the default account and writes to bob's number, so the message
    // travels between two accounts and two processes.
    const RunResult send = RunProgram(Args(engine.Port(), {"send", "--to", "+15550001", m.text}));
    ASSERT_EQ(send.exitCode, 0) << send.out << send.err;
    // Fatal is not needed here: a text that fails to show up is reported, and the remaining ones
    // are still tried.
    EXPECT_TRUE(listener.WaitForOut(std::string("SMS received from +19995550102 ") + m.shown + "\n", 10s))
        << listener.Out();
  }

  // Ctrl-C is the normal way to stop listening, so the program has to catch the signal, disconnect
  // and report success.
  listener.Signal(SIGINT);
  // Wait() gives no value when a signal ended the child, so 0 proves that it left by itself.
  EXPECT_EQ(listener.Wait(10s), 0) << listener.Out() << listener.Err();
  EXPECT_EQ(Lines(listener.Out()).back(), "Disconnected from " + address);
}

// A report belongs to the program that sent the message: a later run of it, under the same
// owner name (the host, the user, the program and the component's number), gets the reports
// that came after the run before had gone.
TEST_F(TavroSmsTest, ListenPrintsTheDeliveryReportOfAMessageAnEarlierRunSent) {
  // The driver's receipt store of this test alone, for both runs.
  char state[] = "/tmp/tavro-sms-state-XXXXXX";
  ASSERT_NE(mkdtemp(state), nullptr);
  // Both runs below inherit this folder; the second finds there what the driver noted for the
  // first.
  setenv("XDG_STATE_HOME", state, 1);
  // The final receipt comes after the sender has given up and gone; the engine keeps it until
  // a session of the account binds again.
  EngineProcess engine({"--receipt-delay", "3000"});
  const std::string address = "127.0.0.1:" + std::to_string(engine.Port());
  // A timeout of 1 s is well short of the 3 s before the receipt, so the sender is gone when it
  // arrives and ends with status 4.
  const RunResult send = RunProgram(Args(engine.Port(), {"send", "--to", "+4912345", "--timeout", "1", "hi"}));
  EXPECT_EQ(send.exitCode, 4) << "no report within its timeout\n" << send.out << send.err;
  const std::string created = "SMS was created with SMS ID: ";
  const std::size_t at = send.out.find(created);
  ASSERT_NE(at, std::string::npos) << send.out;
  // Takes what lies between the label and the end of its line. The label has 29 characters: found
  // at 100 with the line break at 133, it leaves 133 - 100 - 29 = 4 characters for the ID.
  const std::string id = send.out.substr(at + created.size(), send.out.find('\n', at) - at - created.size());

  // The same program under the same account as the sender; it is given no ID and must print the
  // report all the same.
  ChildProcess listener(Args(engine.Port(), {"listen"}));
  ASSERT_TRUE(listener.WaitForOut("Connected to " + address + "\n", 10s)) << listener.Out() << listener.Err();
  // 15 s leaves room for the rest of the receipt's delay and for the engine to hand it over after
  // the login.
  EXPECT_TRUE(listener.WaitForOut("SMS arrived to the recepient phone. SMS ID: " + id + "\n", 15s))
      << listener.Out() << listener.Err();
  listener.Signal(SIGINT);
  EXPECT_EQ(listener.Wait(10s), 0) << listener.Out() << listener.Err();
  unsetenv("XDG_STATE_HOME");
  // Removed only after the listener has ended, as it uses the folder while it runs.
  std::filesystem::remove_all(state);
}

TEST_F(TavroSmsTest, ListenStopsByItselfAfterTheCountGiven) {
  const TempFile accounts("admin " + std::string(kDefaultPassword) + "\nbob B0bsPw7x +15550001\n");
  const TempFile password("B0bsPw7x\n");
  EngineProcess engine({"--accounts", accounts.Path()});
  ChildProcess listener(
      Args(engine.Port(), {"listen", "--count", "1", "--user", "bob", "--password-file", password.Path()}));
  // The message is sent only once the listener is connected, so the one it counts arrives on a
  // live link.
  ASSERT_TRUE(listener.WaitForOut("Connected to ", 10s)) << listener.Err();
  const RunResult send = RunProgram(Args(engine.Port(), {"send", "--to", "+15550001", "ping"}));
  ASSERT_EQ(send.exitCode, 0) << send.out << send.err;
  // No signal is sent, so the exit must come from the count being reached.
  EXPECT_EQ(listener.Wait(10s), 0) << listener.Out() << listener.Err();
  EXPECT_THAT(listener.Out(), HasSubstr("SMS received from +19995550102 ping\n"));
}

TEST_F(TavroSmsTest, BulkSendsAFileAndSummarisesWhatBecameOfIt) {
  EngineProcess engine({"--unreachable", "+1555"});
  // Five lines hold three messages: one split at a tab, one at a blank that cannot be delivered,
  // and one more after an empty line. The comment at the top is skipped.
  const TempFile messages(
      "# number<TAB>text or number text\n"
      "+19995550101\tHello echo\n"
      "+15551234 nobody there\n"
      "\n"
      "+4912345 Hello there\n");
  const RunResult run = RunProgram(Args(engine.Port(), {"bulk", messages.Path()}));
  // One failure among three is enough for status 1, though the other two were delivered.
  EXPECT_EQ(run.exitCode, 1) << "one message was undeliverable\n" << run.out << run.err;
  EXPECT_THAT(run.err, HasSubstr("progress: 3/3 finished, sent 3, accepted 3, delivered 2, undeliverable 1, refused 0, "
                                 "not taken 0, link lost 0, no report 0, no answer 0"))
      << "progress goes to the standard error";
  // Only the number and the words around the SMS ID are matched, because the ID differs from run
  // to run.
  EXPECT_THAT(run.out, HasSubstr("(+15551234, SMS ID "));
  EXPECT_THAT(run.out, HasSubstr("): could not be delivered, as its delivery report says\n"));
  EXPECT_THAT(run.out, HasSubstr("messages:      3\ndelivered:     2\nundeliverable: 1\nrefused:       0\n"
                                 "not taken:     0\nlink lost:     0\nno report:     0\nno answer:     0\n"
                                 "not sent:      0\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("SMS was created"))) << "a bulk run shows progress, not every event";
}

// The counts of the report's last lines, by label ("link lost" -> 12).
std::map<std::string, int> ReportCounts(const std::string& out) {
  std::map<std::string, int> counts;
  for (const std::string& line : Lines(out)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || line.rfind("line", 0) == 0) continue;
    // atoi skips the blanks that align the numbers, so "messages:      6" gives 6. Other lines
    // with a colon make entries as well, which the callers do not ask for.
    counts[line.substr(0, colon)] = std::atoi(line.c_str() + colon + 1);
  }
  return counts;
}

TEST_F(TavroSmsTest, BulkGivesEveryMessageOneOutcomeWhenTheLinkIsLost) {
  // The engine answers the bind and four submits, then closes the link with a dozen unanswered.
  EngineProcess engine({"--drop-after", "5"});
  std::string file;
  // Adding 100 keeps the ending at three digits, 100 to 139, so the 40 numbers are all different
  // and equally long.
  for (int i = 0; i < 40; ++i) file += "+4912345" + std::to_string(100 + i) + " message " + std::to_string(i) + "\n";
  const TempFile messages(file);
  const RunResult run = RunProgram(Args(engine.Port(), {"bulk", messages.Path()}));
  EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
  // Not const, as operator[] on a map may insert.
  auto counts = ReportCounts(run.out);
  EXPECT_EQ(counts["messages"], 40) << run.out;
  int sum = 0;
  for (const char* label :
       {"delivered", "undeliverable", "refused", "not taken", "link lost", "no report", "no answer", "not sent"}) {
    // Asked before operator[] is used, which would add a missing label with the value 0 and hide
    // that the report lacks it.
    EXPECT_EQ(counts.count(label), 1u) << label << "\n" << run.out;
    sum += counts[label];
  }
  EXPECT_EQ(sum, 40) << "each message has exactly one outcome\n" << run.out;
  // Messages in flight when the link broke are counted here and not under "no answer", which is
  // kept for a link that stayed up; hence the zero in the next check.
  EXPECT_GT(counts["link lost"], 0) << run.out;
  EXPECT_EQ(counts["no answer"], 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("had no answer before the connection was lost; it may have been sent"));
  // The closing message on the standard error must give the same number as the report on the
  // standard output.
  EXPECT_THAT(run.err, HasSubstr("was lost: " + std::to_string(counts["link lost"]) + " messages had no answer"));
}

TEST_F(TavroSmsTest, SendSaysASubmitHadNoAnswerAndExitsWithTheStatusOfNoAnswer) {
  // The engine answers the bind only; the driver gives up on the submit after 300 ms.
  EngineProcess engine({"--stop-answering-after", "1"});
  // Shortens the driver's wait, so the test takes a fraction of a second and the timeout in the
  // message is a known figure.
  setenv("TAVROCLIENT_SETTINGS", "response_timeout_ms=300", 1);
  const RunResult run = RunProgram(Args(engine.Port(), {"send", "--to", "+4912345", "hi"}));
  unsetenv("TAVROCLIENT_SETTINGS");
  EXPECT_EQ(run.exitCode, 4) << "the --help's status of no answer in time\n" << run.out << run.err;
  EXPECT_THAT(run.err, HasSubstr("the message to +4912345 had no answer from the message engine within 300 ms; it "
                                 "may have been sent"));
  // The message also names the setting that decides how long the driver waits.
  EXPECT_THAT(run.err, HasSubstr("response_timeout_ms"));
  // Silence must not be described as a refusal: the message may have gone out, and sending it
  // again could deliver it twice.
  EXPECT_THAT(run.err, Not(HasSubstr("refused")));
}

TEST_F(TavroSmsTest, SendPrintsTheStatusTheMessageEngineRefusedItWith) {
  // With 1 each submit is refused, so the single message here is sure to be.
  EngineProcess engine({"--fail-every", "1"});
  const RunResult run = RunProgram(Args(engine.Port(), {"send", "--to", "+4912345", "hi"}));
  // The same status as for an undeliverable message, and not the 4 of a missing answer, since the
  // engine did reply.
  EXPECT_EQ(run.exitCode, 1) << "the --help's status of not delivered\n" << run.out << run.err;
  EXPECT_THAT(run.err, HasSubstr("the message to +4912345 was not taken by the message engine: it refused it: "
                                 "ESME_RSUBMITFAIL (0x45)"));
}

TEST_F(TavroSmsTest, BulkTellsRefusedFromUnansweredAndItsLastProgressCountsAsItsSummary) {
  // Every submit refused: all "not taken". An engine that answers nothing after the bind: the 16
  // in flight have "no answer", none is "not taken"; the probe that follows finds the link dead,
  // so what went out after them lost its link.
  struct Case {
    std::vector<std::string> engine;
    const char* label;
    int atLeast;
    int status;
  };
  for (const Case& c :
       {Case{{"--fail-every", "1"}, "not taken", 20, 1}, Case{{"--stop-answering-after", "1"}, "no answer", 16, 3}}) {
    SCOPED_TRACE(c.label);
    EngineProcess engine(c.engine);
    std::string file;
    // Twenty messages are four more than the 16 in flight, so the silent engine leaves some that
    // go out after the first ones have timed out.
    for (int i = 0; i < 20; ++i) file += "+4912345" + std::to_string(100 + i) + " message " + std::to_string(i) + "\n";
    const TempFile messages(file);
    setenv("TAVROCLIENT_SETTINGS", "response_timeout_ms=300", 1);
    const RunResult run = RunProgram(Args(engine.Port(), {"bulk", "--timeout", "5", messages.Path()}));
    unsetenv("TAVROCLIENT_SETTINGS");
    EXPECT_EQ(run.exitCode, c.status) << run.out << run.err;
    auto counts = ReportCounts(run.out);
    // A lower bound, because how many end as "no answer" and how many as "link lost" can depend on
    // timing; the sum in the next check is exact.
    EXPECT_GE(counts[c.label], c.atLeast) << run.out;
    // Nothing was accepted, so these three categories must account for all 20 messages between
    // them.
    EXPECT_EQ(counts["not taken"] + counts["no answer"] + counts["link lost"], 20) << run.out;
    if (std::string(c.label) == "no answer") {
      EXPECT_EQ(counts["not taken"], 0) << run.out;
    }
    // The last progress line has the summary's categories and counts.
    std::string last;
    for (const std::string& line : Lines(run.err)) {
      // Progress is printed repeatedly during the run; the loop keeps the last such line, which
      // alone has the final counts.
      if (line.rfind("progress: ", 0) == 0) last = line;
    }
    // The expected line is built from the counts read out of the report, so the two outputs are
    // compared with each other and not with fixed numbers that timing could change.
    std::string expected = "progress: 20/20 finished, sent 20, accepted 0";
    for (const char* label :
         {"delivered", "undeliverable", "refused", "not taken", "link lost", "no report", "no answer"}) {
      expected += std::string(", ") + label + " " + std::to_string(counts[label]);
    }
    EXPECT_EQ(last, expected) << run.err;
  }
}

TEST_F(TavroSmsTest, BulkRefusesABadFileBeforeConnecting) {
  // The first line is good and the second has no text, so this also shows that nothing is sent
  // when only part of the file is usable.
  const TempFile messages("+4912 fine\n+4913\n");
  struct Case {
    std::string file;
    std::string message;
  };
  const Case cases[] = {
      {messages.Path(), "line 2: no text after the number +4913"},
      {"/nonexistent/messages.txt", "cannot open /nonexistent/messages.txt: No such file or directory"},
      {"/tmp", "/tmp is a folder, not a file of messages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Nobody listens on the port, so a program that tried to connect first would end with status 3
    // instead of 2.
    const RunResult run = RunProgram(Args(FreeLoopbackPort(), {"bulk", c.file}));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_THAT(run.err, HasSubstr(c.message));
    // The line about connecting is the first event printed, so its absence shows that the file was
    // checked before the network was touched.
    EXPECT_THAT(run.out, Not(HasSubstr("Connecting")));
  }
}

}  // namespace
}  // namespace tavro::test
