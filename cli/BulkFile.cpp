/*
 * Reads the message list in one pass and throws at the first line it cannot use. The list is
 * returned only after the last line has been read, so a caller gets all of it or nothing.
 */
#include "cli/BulkFile.h"

namespace tavro::cli {

std::vector<BulkMessage> ReadBulkMessages(std::istream& in) {
  std::vector<BulkMessage> messages;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // getline cuts at LF, so a file with CRLF endings leaves its CR here; kept, it would end up in
    // the text and stop an empty line from counting as blank.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;

    std::string recipient;
    std::string text;
    if (const std::size_t tab = line.find('\t'); tab != std::string::npos) {
      recipient = line.substr(0, tab);
      text = line.substr(tab + 1);
      // Blanks around the number are layout; blanks in it are a mistake worth reporting.
      const std::size_t begin = recipient.find_first_not_of(' ');
      const std::size_t end = recipient.find_last_not_of(' ');
      recipient = begin == std::string::npos ? std::string() : recipient.substr(begin, end - begin + 1);
      if (recipient.find(' ') != std::string::npos) {
        throw BulkFileError("line " + std::to_string(number) + ": the number '" + recipient +
                            "' has a blank in it; write NUMBER<TAB>TEXT or NUMBER TEXT");
      }
    } else {
      const std::size_t blank = line.find(' ', first);
      recipient = line.substr(first, blank == std::string::npos ? std::string::npos : blank - first);
      const std::size_t textStart = blank == std::string::npos ? std::string::npos : line.find_first_not_of(' ', blank);
      if (textStart != std::string::npos) text = line.substr(textStart);
    }
    // Only the TAB form can get here, as when a line starts with its TAB: the other form begins at
    // a non-blank character and so has at least that one.
    if (recipient.empty()) {
      throw BulkFileError("line " + std::to_string(number) + ": no number before the text; write NUMBER<TAB>TEXT");
    }
    if (text.empty()) {
      throw BulkFileError("line " + std::to_string(number) + ": no text after the number " + recipient +
                          "; write NUMBER<TAB>TEXT or NUMBER TEXT");
    }
    messages.push_back({number, recipient, text});
  }
  // getline also ends the loop on a read error, and without this check a list cut short would pass
  // for a complete one.
  if (in.bad()) throw BulkFileError("the file could not be read to its end");
  return messages;
}

}  // namespace tavro::cli
