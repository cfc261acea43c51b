// The gateway password for tavro-sms, from a file or the standard input.
#pragma once

#include <istream>
#include <stdexcept>
#include <string>

namespace tavro::cli {

class PasswordError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The first line of the file, without its line break. Throws PasswordError when the file cannot
// be read or is empty.
std::string ReadPasswordFile(const std::string& path);

// The first line of in, without its line break. When in is std::cin on a terminal, asks for it
// on stderr with echo off. Throws PasswordError when there is no line to read.
std::string ReadPasswordStdin(std::istream& in);

}  // namespace tavro::cli
