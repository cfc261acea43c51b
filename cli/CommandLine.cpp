#include "cli/CommandLine.h"

#include <charconv>

namespace tavro::cli {

namespace {

std::int64_t ParseNumber(const std::string& option, const std::string& value, std::int64_t min, std::int64_t max) {
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || number < min || number > max) {
    throw UsageError(option + " expects a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
                     ", not '" + value + "'");
  }
  return number;
}

}  // namespace

Options ParseCommandLine(const std::vector<std::string>& args) {
  Options options;
  std::optional<Command> command;
  std::vector<std::string> operands;
  bool sawPasswordFile = false;
  bool sawPasswordStdin = false;

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (arg == "--") {
      operands.insert(operands.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (arg == "-h" || arg == "--help") {
      options.command = Command::Help;
      return options;
    }
    if (arg.size() < 2 || arg[0] != '-' || arg == "-") {
      if (!command) {
        if (arg == "send") {
          command = Command::Send;
        } else if (arg == "listen") {
          command = Command::Listen;
        } else if (arg == "bulk") {
          command = Command::Bulk;
        } else if (arg == "help") {
          command = Command::Help;
        } else {
          throw UsageError("unknown command '" + arg + "': use send, listen or bulk");
        }
      } else {
        operands.push_back(arg);
      }
      continue;
    }

    // --name=value or --name value
    std::optional<std::string> inlineValue;
    if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = arg.substr(eq + 1);
      arg.resize(eq);
    }
    auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
      return args[++i];
    };
    auto flag = [&] {
      if (inlineValue) throw UsageError(arg + " takes no value");
    };

    if (arg == "--server") {
      options.server = value();
      if (options.server->empty()) throw UsageError("--server needs an address, such as 127.0.0.1");
    } else if (arg == "--port") {
      options.port = static_cast<std::int32_t>(ParseNumber(arg, value(), 1, 65535));
    } else if (arg == "--user") {
      options.user = value();
    } else if (arg == "--password-file") {
      options.passwordFile = value();
      sawPasswordFile = true;
    } else if (arg == "--password-stdin") {
      flag();
      sawPasswordStdin = true;
    } else if (arg == "--password") {
      throw UsageError(
          "the password is not taken from the command line, where other users and the shell history can see it: "
          "use --password-file FILE or --password-stdin");
    } else if (arg == "--to") {
      options.to = value();
    } else if (arg == "--timeout") {
      options.timeout = std::chrono::seconds(ParseNumber(arg, value(), 1, 86400));
    } else if (arg == "--wait-reply") {
      flag();
      options.waitReply = true;
    } else if (arg == "--count") {
      options.count = static_cast<int>(ParseNumber(arg, value(), 1, 1000000000));
    } else {
      throw UsageError("unknown option " + arg);
    }
  }

  if (sawPasswordFile && sawPasswordStdin) throw UsageError("give --password-file or --password-stdin, not both");
  if (sawPasswordFile) options.passwordSource = PasswordSource::File;
  if (sawPasswordStdin) options.passwordSource = PasswordSource::Stdin;

  if (!command) throw UsageError("no command given: use send, listen or bulk");
  options.command = *command;
  switch (options.command) {
    case Command::Send:
      if (options.to.empty()) throw UsageError("send needs the recipient: --to NUMBER");
      if (operands.empty()) throw UsageError("send needs the message text after the options");
      for (std::size_t k = 0; k < operands.size(); ++k) {
        if (k > 0) options.text += ' ';
        options.text += operands[k];
      }
      break;
    case Command::Listen:
      if (!operands.empty()) throw UsageError("listen takes no arguments, found '" + operands.front() + "'");
      break;
    case Command::Bulk:
      if (operands.size() != 1) throw UsageError("bulk needs exactly one file of messages");
      options.file = operands.front();
      if (options.file == "-" && options.passwordSource == PasswordSource::Stdin) {
        throw UsageError("the messages and the password cannot both come from the standard input");
      }
      break;
    case Command::Help:
      break;
  }
  const bool sendOnly = options.waitReply || !options.to.empty();
  if (sendOnly && options.command != Command::Send) throw UsageError("--to and --wait-reply belong to send");
  if (options.count != 0 && options.command != Command::Listen) throw UsageError("--count belongs to listen");
  return options;
}

const char* UsageText() {
  return R"(Usage: tavro-sms COMMAND [OPTIONS]

Commands:
  send --to NUMBER TEXT...   send one message and wait for its delivery report;
                             exit status 0 when it was delivered
  listen                     print incoming messages until interrupted (Ctrl+C)
  bulk FILE                  send every message of FILE ("-" reads the standard input):
                             one per line, NUMBER<TAB>TEXT or NUMBER TEXT; blank lines and
                             lines that start with # are skipped

Connection (defaults are the component's: 127.0.0.1, 9334, admin):
  --server ADDRESS           the SMSC's address
  --port PORT                its port
  --user NAME                the account
  --password-file FILE       read the password from the first line of FILE
  --password-stdin           read the password from the standard input (asked for
                             without echo when it is a terminal)
                             Without either, the component's default password is used.

Other options:
  --timeout SECONDS          send: how long to wait for connection, acceptance and
                             delivery (default 60); bulk: how long to wait for an answer
                             to any outstanding message
  --wait-reply               send: also wait for a message back from the recipient
  --count N                  listen: stop after N messages
  -h, --help                 show this text

Exit status: 0 done and delivered, 1 not delivered (refused or undeliverable),
2 wrong usage or unreadable input, 3 no connection, 4 no answer in time.
)";
}

}  // namespace tavro::cli
