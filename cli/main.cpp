// tavro-sms: send and receive SMS from a terminal, on the same component as the demo windows.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "cli/Client.h"
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/Password.h"

namespace {

// The only state the signal handler shares with the program. It must be lock-free, because a
// handler that waited for a lock held by the interrupted code would never return.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnSignal(int) { interrupted.store(true); }

void CatchInterrupts() {
  // The braces zero the flags too, so SA_RESTART is not set and a blocking system call can return
  // early with EINTR after a signal.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tavro::cli;
  Options options;
  try {
    options = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    std::cerr << "tavro-sms: " << e.what() << "\nTry 'tavro-sms --help' for the options.\n";
    return kExitUsage;
  }
  if (options.command == Command::Help || options.command == Command::Version) {
    std::cout << options.output << std::flush;
    return kExitOk;
  }

  // The password stays unset here, which leaves the component's default unless one of the two
  // sources below fills it in.
  ConnectionSettings settings{options.server, options.port, options.user, std::nullopt, options.config};
  try {
    if (options.passwordSource == PasswordSource::File) settings.password = ReadPasswordFile(options.passwordFile);
    if (options.passwordSource == PasswordSource::Stdin) settings.password = ReadPasswordStdin(std::cin);
  } catch (const PasswordError& e) {
    std::cerr << "tavro-sms: " << e.what() << "\n";
    return kExitUsage;
  }

  // The file is opened before connecting, so that a wrong name costs no connection.
  std::ifstream bulkFile;
  // The name "-" stands for the standard input, so there is no file to open.
  if (options.command == Command::Bulk && options.file != "-") {
    // A folder opens like a file and then cannot be read.
    if (std::error_code ec; std::filesystem::is_directory(options.file, ec)) {
      std::cerr << "tavro-sms: " << options.file << " is a folder, not a file of messages\n";
      return kExitUsage;
    }
    bulkFile.open(options.file, std::ios::binary);
    if (!bulkFile) {
      std::cerr << "tavro-sms: cannot open " << options.file << ": " << std::strerror(errno) << "\n";
      return kExitUsage;
    }
  }

  // Comes after the password prompt, so until here Ctrl+C ends the program in the default way;
  // from now on it only sets the flag.
  CatchInterrupts();
  try {
    Client client(settings, [](const std::string& line) { std::cout << line << '\n' << std::flush; });
    // The client asks this function whether to stop, so the handler itself has nothing to do but
    // store a value.
    client.StopWhen([] { return interrupted.load(); });
    switch (options.command) {
      case Command::Send:
        return RunSend(options, client, std::cerr);
      case Command::Listen:
        return RunListen(options, client, std::cerr);
      case Command::Bulk:
        // The progress goes to the standard error, so that is the stream tested: the bar still
        // shows when the standard output is redirected to a file.
        return RunBulk(options, client, options.file == "-" ? std::cin : bulkFile, std::cout, std::cerr,
                       isatty(STDERR_FILENO) == 1);
      case Command::Help:
      case Command::Version:
        // Both returned before the client was made; the cases keep the switch complete.
        break;
    }
  } catch (const SettingError& e) {
    std::cerr << "tavro-sms: " << e.what() << "\n";
    return kExitUsage;
  }
  return kExitOk;
}
