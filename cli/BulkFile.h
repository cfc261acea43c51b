// The message list of "tavro-sms bulk": one message a line, "NUMBER<TAB>TEXT" or "NUMBER TEXT".
#pragma once

#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavro::cli {

struct BulkMessage {
  int line;  // counted from 1
  std::string number;
  std::string text;  // UTF-8
};

class BulkFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A line splits at its first TAB when it has one, the text being everything after it; otherwise
// at its first blank, the text starting at the next non-blank character. Blank lines and lines
// whose first non-blank character is '#' are skipped; a trailing CR is dropped. A line without
// text, or a number with a blank in it, is an error that names the line: nothing is sent from a
// file with an error in it.
std::vector<BulkMessage> ReadBulkMessages(std::istream& in);

}  // namespace tavro::cli
