#include "cli/Password.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace tavro::cli {

namespace {

void StripLineBreak(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

// Echo off for as long as it lives, when stdin is a terminal.
class NoEcho {
 public:
  NoEcho() {
    if (isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &saved_) == 0) {
      termios quiet = saved_;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
  }
  ~NoEcho() {
    if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;

  bool Active() const { return active_; }

 private:
  termios saved_{};
  bool active_ = false;
};

}  // namespace

std::string ReadPasswordFile(const std::string& path) {
  // A folder opens like a file and then reads as nothing: it would pass for an empty file.
  if (std::error_code ec; std::filesystem::is_directory(path, ec)) {
    throw PasswordError("the password file " + path + " is a folder; name the file that holds the password");
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw PasswordError("cannot read the password file " + path + ": " + std::strerror(errno));
  }
  std::string line;
  if (!std::getline(file, line)) {
    if (file.bad()) throw PasswordError("cannot read the password file " + path + ": " + std::strerror(errno));
    throw PasswordError("the password file " + path + " is empty");
  }
  StripLineBreak(line);
  return line;
}

std::string ReadPasswordStdin(std::istream& in) {
  std::string line;
  bool read = false;
  if (&in == &std::cin && isatty(STDIN_FILENO) == 1) {
    std::fputs("Password: ", stderr);
    std::fflush(stderr);
    NoEcho noEcho;
    read = static_cast<bool>(std::getline(in, line));
    if (noEcho.Active()) std::fputc('\n', stderr);  // the Enter the user typed was not echoed
  } else {
    read = static_cast<bool>(std::getline(in, line));
  }
  if (!read) throw PasswordError("no password on the standard input (--password-stdin reads its first line)");
  StripLineBreak(line);
  return line;
}

}  // namespace tavro::cli
