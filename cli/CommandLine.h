// The command line of tavro-sms.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavro::cli {

enum class Command {
  Send,
  Listen,
  Bulk,
  Help,     // print Options::output and exit with 0
  Version,  // the same
};

// Where the gateway password comes from; never from the command line itself.
enum class PasswordSource {
  Default,  // the component's default, the build's setting
  File,     // the first line of --password-file
  Stdin,    // --password-stdin: asked without echo on a terminal, else the first line of input
};

struct Options {
  Command command = Command::Help;
  std::string output;  // Help and Version: the text for the standard output

  // Unset: the component's default.
  std::optional<std::string> server;
  std::optional<std::int32_t> port;
  std::optional<std::string> user;
  PasswordSource passwordSource = PasswordSource::Default;
  std::string passwordFile;
  // The driver's links file for this run; unset: the driver looks for its own.
  std::optional<std::string> config;

  std::string to;          // send
  std::string text;        // send: the words after the options, joined with single blanks
  bool waitReply = false;  // send: also wait for a message back from the recipient
  std::string file;        // bulk
  int count = 0;           // listen: stop after this many messages; 0 = until interrupted
  // send: for the whole exchange; bulk: for an answer to any outstanding message; both: for the
  // connection.
  std::chrono::seconds timeout{60};
};

// A command line that cannot be run; the message says what to change.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// args without the program name. The connection options may stand before or after the command,
// a command's own options after it; "--" ends the options.
Options ParseCommandLine(const std::vector<std::string>& args);

}  // namespace tavro::cli
