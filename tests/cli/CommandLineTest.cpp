// tavro-sms's inputs: the command line, the bulk file and the password file, and the
// progress and summary it prints.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "cli/BulkFile.h"
#include "cli/BulkReport.h"
#include "cli/CommandLine.h"
#include "cli/Password.h"
#include "cli/Progress.h"
#include "cli/TerminalText.h"
#include "platform/AnsiCodePage.h"
#include "tavro/Version.h"

namespace tavro::cli {
namespace {

using ::testing::HasSubstr;

// Feeds the parsers and formatters from memory or from small temporary files, with no driver and
// no network. Accepted input is compared field by field or as exact output; refused input must
// throw the parser's own exception type, whose text has to name the culprit. The progress and
// report tests fill in counts and endings by hand, so they check the arithmetic and the layout
// apart from any sending.
Options Parse(std::vector<std::string> args) { return ParseCommandLine(args); }

TEST(CommandLineTest, ReadsEachCommandWithItsOptionsInAnyPlace) {
  // Options stand before the command, between the words of the text and after them, with the value
  // either as the next word or behind "=". The words left over are joined by one blank, which
  // gives "Hello world".
  const Options send = Parse({"--server", "10.0.0.1", "send", "--to", "+4912", "Hello", "--port=2775", "world",
                              "--timeout", "5", "--wait-reply", "--user", "bob"});
  EXPECT_EQ(send.command, Command::Send);
  EXPECT_EQ(send.server, "10.0.0.1");
  EXPECT_EQ(send.port, 2775);
  EXPECT_EQ(send.user, "bob");
  EXPECT_EQ(send.to, "+4912");
  EXPECT_EQ(send.text, "Hello world");
  EXPECT_EQ(send.timeout, std::chrono::seconds(5));
  EXPECT_TRUE(send.waitReply);
  EXPECT_EQ(send.passwordSource, PasswordSource::Default);
  EXPECT_FALSE(send.config);

  // The empty last word still adds its separator, so the text ends in a blank.
  const Options defaults = Parse({"send", "--to", "+1", "--", "--not-an-option", ""});
  EXPECT_EQ(defaults.text, "--not-an-option ") << "after --, every word is text, the empty one too";
  EXPECT_FALSE(defaults.server);
  EXPECT_FALSE(defaults.port);
  EXPECT_FALSE(defaults.user);
  EXPECT_FALSE(defaults.waitReply);
  EXPECT_EQ(defaults.timeout, std::chrono::seconds(60));
  EXPECT_EQ(Parse({"send", "--to", "+1", "listen", "-5", "help"}).text, "listen -5 help")
      << "command names and numbers in the text are text";

  const Options listen = Parse({"listen", "--password-file", "/tmp/pw", "--count", "3"});
  EXPECT_EQ(listen.command, Command::Listen);
  EXPECT_EQ(listen.passwordSource, PasswordSource::File);
  EXPECT_EQ(listen.passwordFile, "/tmp/pw");
  EXPECT_EQ(listen.count, 3);

  // A lone "-" is a file name here and not an option; it means the standard input, which is why
  // the refusals below rule it out together with --password-stdin.
  const Options bulk = Parse({"bulk", "-", "--password-file=/tmp/pw"});
  EXPECT_EQ(bulk.command, Command::Bulk);
  EXPECT_EQ(bulk.file, "-");

  EXPECT_EQ(Parse({"send", "--password-stdin", "--to", "1", "x"}).passwordSource, PasswordSource::Stdin);
  // The path has to exist even for parsing, since a missing links file is refused at once;
  // /dev/null does the job without a temporary file.
  EXPECT_EQ(Parse({"--config", "/dev/null", "listen"}).config, "/dev/null");
  EXPECT_EQ(Parse({"listen", "--config=/dev/null"}).config, "/dev/null");
}

TEST(CommandLineTest, HelpDescribesEveryCommandAndVersionNamesTheProject) {
  // Only the first entry spells out its type; the other brace lists take theirs from it. The last
  // one has no command at all, so help must win over the complaint about that.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h"}, {"help"}, {"--port", "1", "--help"}}) {
    const Options help = Parse(args);
    EXPECT_EQ(help.command, Command::Help) << args.front();
    // 130 is the status shells use for a program ended by SIGINT, 128 + 2.
    for (const char* part :
         {"Usage: tavro-sms", "send", "--to NUMBER", "--wait-reply", "listen", "--count N", "bulk",
          "--password-file FILE", "--password-stdin", "--config FILE", "--timeout SECONDS", "Exit status:", "130"}) {
      EXPECT_THAT(help.output, HasSubstr(part)) << args.front();
    }
  }
  // Help inside a command shows that command's own usage and comes before the check for required
  // parts, as neither --to nor a text is given.
  const Options sendHelp = Parse({"send", "-h"});
  EXPECT_EQ(sendHelp.command, Command::Help);
  EXPECT_THAT(sendHelp.output, HasSubstr("Usage: tavro-sms send"));

  const Options version = Parse({"--version"});
  EXPECT_EQ(version.command, Command::Version);
  // Built from kVersion, so the test needs no change when the version does.
  EXPECT_EQ(version.output, std::string("tavro-sms ") + kVersion + "\n");
}

TEST(CommandLineTest, RefusesWhatItCannotRunAndSaysWhatToChange) {
  // Each row is a command line that must be refused and a piece of the message that must come with
  // it.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The rows cover both ends of the number ranges: a port of 0 or 99999 lies outside 1 to 65535,
  // "12ab" must not pass as 12, and a timeout starts at 1. Where "sned" follows "--port 5", the 5
  // must be taken as the option's value, so that the unknown command is named and not the number.
  const Case cases[] = {
      {{}, "no command given: use send, listen or bulk"},
      {{"--port", "5"}, "no command given"},
      {{"sned"}, "unknown command 'sned': use send, listen or bulk"},
      {{"--port", "5", "sned", "x"}, "unknown command 'sned'"},
      {{"send", "Hello"}, "--to is required"},
      {{"send", "--to", "+1"}, "TEXT is required"},
      {{"send", "--to"}, "--to"},
      {{"send", "--to", "", "x"}, "--to: needs the recipient's number"},
      {{"send", "--to", "+1", "x", "--port", "0"}, "--port: wants a whole number from 1 to 65535, not '0'"},
      {{"send", "--to", "+1", "x", "--port", "99999"}, "from 1 to 65535, not '99999'"},
      {{"send", "--to", "+1", "x", "--port", "12ab"}, "not '12ab'"},
      {{"send", "--to", "+1", "x", "--timeout", "0"}, "--timeout: wants a whole number from 1 to 86400"},
      {{"send", "--to", "+1", "x", "--password", "secret"}, "not taken from the command line"},
      {{"send", "--to", "+1", "x", "--password=secret"}, "not taken from the command line"},
      {{"--password", "secret", "listen"}, "not taken from the command line"},
      {{"listen", "--password"}, "use --password-file FILE or --password-stdin"},
      {{"send", "--password", "secret"}, "not taken from the command line"},
      {{"send", "--to", "+1", "x", "--password-stdin", "--password-file", "f"}, "excludes"},
      {{"send", "--to", "+1", "x", "--wait-reply=yes"}, "wait-reply"},
      {{"send", "--to", "+1", "x", "--colour"}, "--colour"},
      {{"send", "--to", "+1", "x", "--server", ""}, "--server: needs an address"},
      {{"send", "--to", "+1", "x", "--server="}, "--server"},
      {{"listen", "extra"}, "extra"},
      {{"listen", "--to", "+1"}, "--to"},
      {{"bulk"}, "FILE is required"},
      {{"bulk", "a", "b"}, "b"},
      {{"bulk", "-", "--password-stdin"}, "cannot both come from the standard input"},
      {{"send", "--to", "+1", "x", "--count", "2"}, "--count"},
      {{"listen", "--config", "/nonexistent/links.toml"}, "/nonexistent/links.toml"},
      // A mistyped option is named, its value never shown: it may be the password.
      {{"send", "--to", "+1", "x", "--pasword=secret"}, "not expected: --pasword (what was given with it is not shown"},
      {{"--pasword", "secret", "listen"}, "not expected: --pasword"},
      {{"listen", "--pasword", "secret", "--colour"}, "not expected: --pasword --colour"},
  };
  // The joined arguments are only for the trace, so that a failure shows which row it came from.
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    try {
      Parse(c.args);
      // Reached only when nothing was thrown. An exception of another type is not caught here and
      // fails the test too.
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
      // Checked for all rows, though it only bites in those that contain the word, as the value of
      // a password option or of a misspelt one.
      EXPECT_THAT(e.what(), ::testing::Not(HasSubstr("secret"))) << "a password typed by mistake is not repeated";
    }
  }
}

// The lines show the order of the rules: leading blanks go, blank lines and comments are skipped
// but still counted, and a tab anywhere decides the split before a blank does.
TEST(BulkFileTest, SplitsAtTheFirstTabOrElseTheFirstBlank) {
  std::istringstream in(
      "+4912\tHello there\n"
      "  +4913   two  blanks kept inside\r\n"
      "\n"
      "   # a comment\n"
      " +4914 \t\tleading tab kept\n"
      "+4915 Gr\xC3\xBC\xC3\x9F"
      "e\n");
  const auto messages = ReadBulkMessages(in);
  // Fatal, because the checks below index into the result.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].line, 1);
  EXPECT_EQ(messages[0].number, "+4912");
  EXPECT_EQ(messages[0].text, "Hello there");
  EXPECT_EQ(messages[1].number, "+4913");
  // Without a tab the number ends at the first blank and the whole run of blanks after it is
  // dropped, while the double blank inside the text stays. The carriage return goes with the line
  // break.
  EXPECT_EQ(messages[1].text, "two  blanks kept inside");
  // Fifth line but third message: the empty line and the comment in front of it count, so that an
  // error names the line an editor shows.
  EXPECT_EQ(messages[2].line, 5);
  EXPECT_EQ(messages[2].number, "+4914");
  // Only the first tab separates. The blank before it is trimmed from the number, and the second
  // tab belongs to the text.
  EXPECT_EQ(messages[2].text, "\tleading tab kept");
  EXPECT_EQ(messages[3].text,
            "Gr\xC3\xBC\xC3\x9F"
            "e");
}

TEST(BulkFileTest, RefusesTheWholeFileForOneBadLineAndNamesIt) {
  struct Case {
    const char* text;
    const char* message;
  };
  // A trailing blank is not a text, so the second row fails like the first. In the fourth the tab
  // decides the split, which leaves "+49 12" as the number and its blank as the mistake.
  const Case cases[] = {
      {"+4912 ok\n+4913\n", "line 2: no text after the number +4913"},
      {"+4912 ok\n+4913 \n", "line 2: no text after the number +4913"},
      {"\tHello\n", "line 1: no number before the text"},
      {"+49 12\tHello\n", "line 1: the number '+49 12' has a blank in it"},
      {"+4912\t\n", "line 1: no text after the number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    try {
      ReadBulkMessages(in);
      // The first two rows begin with a good line; returning that one message instead of throwing
      // ends up here.
      ADD_FAILURE() << "accepted";
    } catch (const BulkFileError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

TEST(PasswordFileTest, TakesTheFirstLineWithoutItsLineBreak) {
  // An array and not a pointer to a literal, because mkstemp writes the final name into it.
  char path[] = "/tmp/tavro-sms-password-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // mkstemp is used for a unique name and an empty file; the content is written by path below.
  close(fd);
  struct Case {
    const char* content;
    const char* password;
  };
  // Only the line break is taken off: "\n" and "\r\n" go, a blank before them stays, and a file
  // without a line break is accepted whole.
  for (const Case& c : {Case{"s3cret\n", "s3cret"}, Case{"s3cret\r\nsecond line\n", "s3cret"},
                        Case{"with blank \n", "with blank "}, Case{"no newline", "no newline"}}) {
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // it is read. Truncating keeps the longer content of the row before from showing through.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
    EXPECT_EQ(ReadPasswordFile(path), c.password);
  }
  // Opening with trunc and closing at once leaves the file with no bytes at all.
  std::ofstream(path, std::ios::binary | std::ios::trunc);
  EXPECT_THROW(ReadPasswordFile(path), PasswordError) << "an empty file";
  // Removed before the next rows, because the first of them needs this very path to be missing.
  std::remove(path);
  struct Unreadable {
    std::string path;
    const char* why;
  };
  // Linux lets a folder be opened for reading and fails only on the read, so it needs an answer of
  // its own, apart from a file that cannot be opened.
  for (const Unreadable& u : {Unreadable{path, "No such file or directory"}, Unreadable{"/tmp", "is a folder"}}) {
    try {
      ReadPasswordFile(u.path);
      ADD_FAILURE() << u.path << " was read";
    } catch (const PasswordError& e) {
      EXPECT_THAT(e.what(), HasSubstr(u.path));
      EXPECT_THAT(e.what(), HasSubstr(u.why));
    }
  }
}

TEST(PasswordStdinTest, TakesTheFirstLineOfAPipe) {
  std::istringstream in("from-a-pipe\r\nrest\n");
  EXPECT_EQ(ReadPasswordStdin(in), "from-a-pipe");
  std::istringstream empty("");
  EXPECT_THROW(ReadPasswordStdin(empty), PasswordError);
}

TEST(ProgressTest, TheBarFillsWithFinishedMessagesAndCountsTheSummarysCategories) {
  BulkCounts counts;
  counts.total = 10;
  counts.sent = 7;
  counts.accepted = 5;
  counts.delivered = 3;
  counts.undeliverable = 1;
  counts.linkLost = 1;
  counts.noAnswer = 1;
  // Finished are 3 delivered, 1 undeliverable, 1 link lost and 1 no answer, so 6 of 10 fill six of
  // ten cells; accepted alone does not finish a message. The bar leaves out categories that are
  // zero, except accepted and delivered.
  EXPECT_EQ(ProgressBar(counts, 10),
            "[######    ]  6/10  accepted 5  delivered 3  undeliverable 1  link lost 1  no answer 1");
  // The plain line names each category even at zero, so its layout stays the same for a script
  // that reads it.
  EXPECT_EQ(ProgressLine(counts),
            "progress: 6/10 finished, sent 7, accepted 5, delivered 3, undeliverable 1, refused 0, not taken 0, "
            "link lost 1, no report 0, no answer 1");
  BulkCounts all;
  all.total = all.sent = all.accepted = all.delivered = 10;
  EXPECT_EQ(ProgressBar(all, 10), "[##########] 10/10  accepted 10  delivered 10");
  BulkCounts none;
  // With nothing finished the bar is empty, and the width is the caller's choice, not the total.
  none.total = 3;
  EXPECT_EQ(ProgressBar(none, 4), "[    ] 0/3  accepted 0  delivered 0");
}

TEST(BulkReportTest, NamesEveryMessageNotDeliveredAndCountsEachEnding) {
  // The line numbers have a gap at 8, as a comment or an empty line in the file would leave.
  const BulkMessage messages[] = {{2, "+4912", "a"}, {3, "+4913", "b"}, {5, "+4914", "c"},
                                  {6, "+4915", "d"}, {7, "+4916", "e"}, {9, "+4917", "f"}};
  // The endings point into the array above, so it has to live as long as they are used. The unsent
  // messages have no SMS ID.
  const std::vector<BulkEnding> endings = {
      {&messages[0], "11", {Verdict::Delivered, "was delivered"}},
      {&messages[1], "12", {Verdict::Undeliverable, "could not be delivered"}},
      {&messages[2], "13", {Verdict::LinkLost, "had no answer before the connection was lost"}},
      {&messages[3], "14", {Verdict::NoReport, "was accepted, but no report came"}},
      {&messages[4], "", NotSentEnding()},
      {&messages[5], "", NotSentEnding()},
  };
  EXPECT_EQ(BulkReport(endings),
            "line 3 (+4913, SMS ID 12): could not be delivered\n"
            "line 5 (+4914, SMS ID 13): had no answer before the connection was lost\n"
            "line 6 (+4915, SMS ID 14): was accepted, but no report came\n"
            "lines 7 to 9 (2 messages): were not sent: the run stopped before them\n"
            "messages:      6\n"
            "delivered:     1\n"
            "undeliverable: 1\n"
            "refused:       0\n"
            "not taken:     0\n"
            "link lost:     1\n"
            "no report:     1\n"
            "no answer:     0\n"
            "not sent:      2\n");
  // A single unsent message is named like the others, without a range, and its empty SMS ID is
  // left out.
  EXPECT_THAT(BulkReport({endings[4]}), HasSubstr("line 7 (+4916): was not sent"));
}

TEST(TerminalTextTest, EscapesControlAndBidiOverrideCharactersButTabAndKeepsLineBreaksAsIndentedLines) {
  struct Case {
    std::u16string in;
    std::u16string out;
  };
  // The row with a NUL gives its length, 8, since the string would otherwise end at the NUL. A
  // carriage return alone is escaped, as it would let later text overwrite the line, while "\r\n"
  // counts as one line break. U+009F and U+00A0 test both sides of the end of the C1 range.
  const Case cases[] = {
      {u"plain \u00E9 \U0001F600 \\x1B", u"plain \u00E9 \U0001F600 \\x1B"},  // kept, a backslash too
      {u"tab\tkept", u"tab\tkept"},
      {std::u16string(u"nul\0del\x7F", 8), u"nul\\x00del\\x7F"},
      {u"bel\x07"
       u"esc\x1B[2Jcsi\x9Bnel\x85",
       u"bel\\x07esc\\x1B[2Jcsi\\x9Bnel\\x85"},
      {u"over\rwritten", u"over\\x0Dwritten"},
      {u"one\ntwo\r\nthree\n", u"one\n  two\n  three\n  "},
      {u"\u00A0no-break and \u009F last C1", u"\u00A0no-break and \\x9F last C1"},
      // Bidirectional overrides and isolates: a number cannot be shown reversed.
      {u"+49 \u202E1234\u202C", u"+49 \\u202E1234\\u202C"},
      {u"\u202A\u202B\u202D \u2066\u2067\u2068\u2069", u"\\u202A\\u202B\\u202D \\u2066\\u2067\\u2068\\u2069"},
      // Their neighbours, and the marks that right-to-left text uses, stay as they are.
      {u"\u2029\u202F\u2065\u206A \u200F\u05E9\u05DC\u05D5\u05DD",
       u"\u2029\u202F\u2065\u206A \u200F\u05E9\u05DC\u05D5\u05DD"},
  };
  // Compared as UTF-8 so that a failure prints readable text instead of code units.
  for (const Case& c : cases) EXPECT_EQ(WideToUtf8(TerminalText(c.in)), WideToUtf8(c.out)) << WideToUtf8(c.in);
}

TEST(ProgressTest, PlainLinesComeOnlyForChangesAndAtMostEveryInterval) {
  std::ostringstream lines, progress;
  // An hour is longer than any test run, so the second progress line can come only from Finish()
  // and never from the clock.
  ProgressDisplay display(lines, progress, false, std::chrono::hours(1));
  auto counts = [](int sent, int accepted, int delivered) {
    BulkCounts c;
    c.total = 3;
    c.sent = sent;
    c.accepted = accepted;
    c.delivered = delivered;
    return c;
  };
  // The first update is shown at once; the next one is dropped because it changes nothing.
  display.Update(counts(1, 0, 0));
  display.Update(counts(1, 0, 0));
  display.Update(counts(2, 1, 0));  // within the interval: not shown yet
  display.PrintLine("Connected to 127.0.0.1:9334");
  // The final state is printed in spite of the interval, so the last progress line has the true
  // totals.
  display.Finish(counts(3, 3, 3));
  EXPECT_EQ(progress.str(),
            "progress: 0/3 finished, sent 1, accepted 0, delivered 0, undeliverable 0, refused 0, not taken 0, link "
            "lost 0, no report 0, no answer 0\n"
            "progress: 3/3 finished, sent 3, accepted 3, delivered 3, undeliverable 0, refused 0, not taken 0, link "
            "lost 0, no report 0, no answer 0\n");
  EXPECT_EQ(lines.str(), "Connected to 127.0.0.1:9334\n") << "the lines are data, apart from the progress";
}

TEST(ProgressTest, OnATerminalLinesGoAboveTheBar) {
  // One stream for both, as a terminal shows them.
  std::ostringstream out;
  // The third argument says that the output is a terminal: the bar is drawn in place instead of as
  // separate lines.
  ProgressDisplay display(out, out, true);
  display.Update({2, 1, 0, 0, 0, 0});
  display.PrintLine("Error 500 (x)");
  display.Finish({2, 2, 2, 0, 2, 0});
  const std::string text = out.str();
  // The carriage return goes to the first column and ESC[K erases to the end of the line, so
  // nothing of the bar is left behind the shorter message.
  const std::size_t line = text.find("\r\033[KError 500 (x)\n");
  ASSERT_NE(line, std::string::npos) << text;
  EXPECT_NE(text.find("[", line), std::string::npos) << "the bar is drawn again below the line";
  // The bar has no line break while it is being redrawn; the last one needs it so that the shell's
  // prompt starts on a fresh line.
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
}  // namespace tavro::cli
