// What the programs' command lines share: how an argument nobody took is named. The value of
// "--pasword=SECRET" and the words after an unknown option (its value, perhaps) may be a secret
// typed by mistake, so they are never shown. Headers only, the standard library only.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace tavro::commandline {

// args: the command line as given; extras: the ones the parser did not take (CLI11's
// remaining()), in any order.
inline std::string UnexpectedArguments(const std::vector<std::string>& args, std::vector<std::string> extras) {
  std::string shown;
  std::size_t names = 0;
  bool hidden = false, afterUnknownOption = false;
  for (const std::string& arg : args) {
    const auto extra = std::find(extras.begin(), extras.end(), arg);
    if (extra == extras.end()) {
      afterUnknownOption = false;
      continue;
    }
    extras.erase(extra);
    std::string name = arg;
    if (arg.starts_with("-")) {
      afterUnknownOption = true;
      if (const auto equals = arg.find('='); equals != std::string::npos) {
        name.resize(equals);
        hidden = true;
      }
    } else if (afterUnknownOption) {
      hidden = true;
      continue;
    }
    shown += (names++ == 0 ? "" : " ") + name;
  }
  std::string text =
      names == 1 ? "The following argument was not expected: " : "The following arguments were not expected: ";
  if (names == 0) text = "Arguments were not expected";
  text += shown;
  if (hidden) text += " (what was given with it is not shown, in case it was a password)";
  return text;
}

}  // namespace tavro::commandline
