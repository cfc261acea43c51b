/*
 * Turns the program's arguments into an Options value, or throws UsageError with a text for the
 * user. ParseCommandLine() declares the options and commands to CLI11, lets it parse, and sorts
 * its exceptions into version text, help text and usage errors. Help and version texts are
 * returned in Options::output, not printed. Connection settings are parsed into local variables
 * and copied over only when they were given, so that the rest stay unset and the component's
 * defaults apply. Every way out that could follow a typed --password checks for it before building
 * another message.
 */
#include "cli/CommandLine.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <sstream>

#include "commandline/UnexpectedArguments.h"
#include "tavro/Version.h"

namespace tavro::cli {

namespace {

// Thrown from three places in ParseCommandLine(), because --password can turn up in a parse that
// succeeds, next to leftover arguments, or together with another error.
constexpr const char* kPasswordRefused =
    "the password is not taken from the command line, where other users and the shell history can see it: "
    "use --password-file FILE or --password-stdin";

constexpr const char* kDescription =
    "tavro-sms sends and receives SMS through an SMPP gateway: the local tavro-engine or your SMSC.\n"
    "Event lines and summaries go to the standard output, progress and diagnostics to the standard\n"
    "error. Text is UTF-8 in and out; control characters in what the network sends are shown\n"
    "escaped (\\x1B), and the lines of a message after its first are indented.";

constexpr const char* kFooter =
    "The password is never taken from the command line. Without --password-file or\n"
    "--password-stdin the component's default password (the build setting) is used, which is\n"
    "right for the local engine.\n"
    "\n"
    "Exit status:\n"
    "  0    done, and every message delivered\n"
    "  1    not delivered: refused, not taken by the message engine, or undeliverable\n"
    "  2    wrong usage or unreadable input\n"
    "  3    no connection, or the connection was lost\n"
    "  4    no answer in time\n"
    "  130  interrupted (Ctrl+C or SIGTERM)";

// An empty --server would silently connect nowhere, an empty --to send to nobody.
CLI::Validator NotEmpty(const char* what) {
  // To CLI11 an empty result means that the value passes, and any other text is the error. The
  // lambda keeps only the pointer `what`, so callers must pass text that outlives the parse, such
  // as a string literal.
  return CLI::Validator(
      [what](std::string& value) { return value.empty() ? std::string("needs ") + what : std::string(); }, "");
}

// In the same words as tavro-engine's, before CLI11 converts the text.
CLI::Validator Between(std::int64_t min, std::int64_t max) {
  // Both bounds are allowed: with 1 to 65535, "65535" passes and "65536" is refused. The number
  // must fill the whole text, so "60s" fails because the conversion stops before the end. "+5" and
  // " 5" fail too, as from_chars() takes neither a plus nor leading blanks, and a number too big
  // for 64 bits comes back as an error.
  return CLI::Validator(
      [min, max](std::string& text) -> std::string {
        std::int64_t value = 0;
        const char* end = text.data() + text.size();
        const auto [ptr, error] = std::from_chars(text.data(), end, value);
        if (!text.empty() && error == std::errc() && ptr == end && value >= min && value <= max) return {};
        return "wants a whole number from " + std::to_string(min) + " to " + std::to_string(max) + ", not '" + text +
               "'";
      },
      "");
}

// Applied to the program and to each command, so that all the help texts share the same headings
// and column width.
void Describe(CLI::App& app) {
  auto formatter = app.get_formatter();
  formatter->label("SUBCOMMAND", "COMMAND");
  formatter->label("Subcommands", "Commands");
  formatter->label("Positionals", "Arguments");
  formatter->column_width(28);
}

}  // namespace

Options ParseCommandLine(const std::vector<std::string>& args) {
  Options options;
  CLI::App app(kDescription, "tavro-sms");
  Describe(app);
  app.footer(kFooter);
  // Removes CLI11's built-in help flag, which already holds the names -h and --help; registering
  // them again below would otherwise fail.
  app.set_help_flag();
  // The top level's help describes every command, so that it is the whole manual.
  app.set_help_all_flag("-h,--help", "show this text and exit");
  app.set_version_flag("--version", std::string("tavro-sms ") + kVersion, "print the version and exit");
  // No command at all is allowed here so that the check after parsing can report it in this
  // program's own words.
  app.require_subcommand(0, 1);

  const char* connection = "Connection (the defaults are the component's: 127.0.0.1, 9334, admin)";
  // These start out empty, and the port at 0, which are not defaults: whether an option was given
  // is asked of its count() later on.
  std::string server, user, passwordFile, config;
  std::int32_t port = 0;
  bool passwordStdin = false;
  // Starts from the default in Options, so copying it back without a check is right whether or not
  // --timeout was given.
  std::int64_t timeout = options.timeout.count();
  CLI::Option* serverOption = app.add_option("--server", server, "the SMSC's address")
                                  ->option_text("ADDRESS")
                                  ->check(NotEmpty("an address, such as 127.0.0.1"))
                                  ->group(connection);
  CLI::Option* portOption =
      app.add_option("--port", port, "its port")->option_text("PORT")->check(Between(1, 65535))->group(connection);
  CLI::Option* userOption = app.add_option("--user", user, "the account")->option_text("NAME")->group(connection);
  CLI::Option* fileOption =
      app.add_option("--password-file", passwordFile, "read the password from the first line of FILE")
          ->option_text("FILE")
          ->group(connection);
  // Without disable_flag_override(), --password-stdin=false would be accepted and quietly leave
  // the flag off; with it, that is a usage error.
  CLI::Option* stdinOption = app.add_flag("--password-stdin", passwordStdin,
                                          "read the password from the standard input: asked for without echo\n"
                                          "on a terminal, else its first line")
                                 ->option_text(" ")
                                 ->disable_flag_override()
                                 ->group(connection);
  // Giving both makes the parse fail, so the order in which the two sources are copied at the end
  // does not matter.
  fileOption->excludes(stdinOption);
  // Only so that a password typed here is refused with the reason, and never echoed back.
  CLI::Option* passwordOption = app.add_option("--password")->expected(0, 1)->group("");
  CLI::Option* configOption = app.add_option("--config", config,
                                             "the driver's links file for this run (TLS, rate limits, bind modes;\n"
                                             "see docs/driver.md) instead of the one the driver finds itself")
                                  ->option_text("FILE")
                                  ->check(CLI::ExistingFile)
                                  ->group(connection);
  app.add_option("--timeout", timeout,
                 "send: how long to wait for connection, acceptance and delivery;\n"
                 "bulk: how long to wait for an answer to any outstanding message\n"
                 "(default 60)")
      ->option_text("SECONDS")
      ->check(Between(1, 86400));

  CLI::App* send = app.add_subcommand(
      "send", "Sends one message and waits for its delivery report; exit status 0 when it was delivered.");
  // The shell hands over the message as separate words; they are collected here and joined once
  // the parse has succeeded.
  std::vector<std::string> words;
  send->add_option("--to", options.to, "the recipient's number (required)")
      ->option_text("NUMBER")
      ->check(NotEmpty("the recipient's number, such as +19995550101"))
      ->required();
  send->add_flag("--wait-reply", options.waitReply, "also wait for a message back from the recipient")
      ->disable_flag_override();
  send->add_option("TEXT", words,
                   "the message; its words are joined with blanks (put -- before\na text that starts with -)")
      ->option_text("...")
      ->required();

  CLI::App* listen = app.add_subcommand("listen",
                                        "Prints every event of the component (incoming messages, delivery reports,\n"
                                        "connection and errors) until interrupted (Ctrl+C).");
  listen->add_option("--count", options.count, "stop after N incoming messages")
      ->option_text("N")
      ->check(Between(1, 1'000'000'000));

  CLI::App* bulk =
      app.add_subcommand("bulk",
                         "Sends every message of FILE, one a line: NUMBER<TAB>TEXT or NUMBER TEXT. Blank lines\n"
                         "and lines that start with # are skipped. A summary tells what became of each message.");
  bulk->add_option("FILE", options.file, "the messages; - reads the standard input")->option_text(" ")->required();

  CLI::App* help = app.add_subcommand("help", "Shows this text.");

  // A command takes over the parent's help-all flag when it is created, under the same -h and
  // --help. It has to be removed before set_help_flag() can use those names for the command's own
  // short help.
  for (CLI::App* command : {send, listen, bulk, help}) {
    Describe(*command);
    command->group("Commands");
    command->fallthrough();  // the connection options may follow the command
    command->set_help_all_flag();
    command->set_help_flag("-h,--help", "show this command's help and exit");
  }

  // A copy also because parse() consumes the vector it is given, while the original arguments are
  // still needed to describe unexpected ones.
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
  // The handlers go from the narrowest type to the widest. CallForVersion derives from Success,
  // and both Success and ExtrasError derive from ParseError, so putting ParseError first would
  // report --help and --version as wrong usage.
  try {
    app.parse(reversed);
  } catch (const CLI::CallForVersion& e) {
    options.command = Command::Version;
    options.output = std::string(e.what()) + "\n";
    return options;
  } catch (const CLI::Success& e) {  // a --help, of the whole program or of one command
    std::ostringstream text;
    // exit() only writes the text and returns a status. Both streams are the same one, so the help
    // is caught whichever it chooses.
    app.exit(e, text, text);
    options.command = Command::Help;
    options.output = text.str();
    return options;
  } catch (const CLI::ExtrasError&) {
    // Must come before the messages below, which quote arguments. In "--password my secret" the
    // option takes "my" and "secret" is left over; without this check the error would read
    // "unknown command 'secret'".
    if (passwordOption->count() > 0) throw UsageError(kPasswordRefused);
    const std::vector<std::string> extras = app.remaining();
    // A leftover first word without a command is taken for a mistyped command, such as "sned". One
    // that starts with a dash is an unknown option and gets the general message.
    if (app.get_subcommands().empty() && !extras.empty() && !extras.front().starts_with("-")) {
      throw UsageError("unknown command '" + extras.front() + "': use send, listen or bulk");
    }
    throw UsageError(commandline::UnexpectedArguments(args, extras));
  } catch (const CLI::ParseError& e) {
    // Another option's error may be raised first, for instance a bad --port; the password is still
    // what gets reported.
    if (passwordOption->count() > 0) throw UsageError(kPasswordRefused);
    throw UsageError(e.what());
  }
  if (passwordOption->count() > 0) throw UsageError(kPasswordRefused);

  if (help->parsed()) {
    options.command = Command::Help;
    // Not app.help(): that describes the command that was given, here "help" itself.
    options.output = app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::All);
    return options;
  }
  if (send->parsed()) {
    options.command = Command::Send;
    // One blank goes between words, and blanks inside a quoted word are kept: "hello" and "big
    // world" become "hello big  world".
    for (std::size_t k = 0; k < words.size(); ++k) {
      if (k > 0) options.text += ' ';
      options.text += words[k];
    }
  } else if (listen->parsed()) {
    options.command = Command::Listen;
  } else if (bulk->parsed()) {
    options.command = Command::Bulk;
  } else {
    throw UsageError("no command given: use send, listen or bulk");
  }

  // Copying without these checks would replace the component's defaults with empty texts and port
  // 0.
  if (serverOption->count() > 0) options.server = server;
  if (portOption->count() > 0) options.port = port;
  if (userOption->count() > 0) options.user = user;
  if (configOption->count() > 0) options.config = config;
  if (fileOption->count() > 0) {
    options.passwordSource = PasswordSource::File;
    options.passwordFile = passwordFile;
  }
  if (passwordStdin) options.passwordSource = PasswordSource::Stdin;
  options.timeout = std::chrono::seconds(timeout);

  // This depends on the value of FILE, which excludes() cannot express: --password-stdin is fine
  // with a named file and clashes only with "-".
  if (options.command == Command::Bulk && options.file == "-" && options.passwordSource == PasswordSource::Stdin) {
    throw UsageError("the messages and the password cannot both come from the standard input");
  }
  return options;
}

}  // namespace tavro::cli
