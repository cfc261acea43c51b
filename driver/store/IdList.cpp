/*
 * Packs lists of texts into one string and back, and builds part ids, whole messages and inbox
 * reports on that one format. Reports nest it: the ids are joined into one text, which becomes a
 * single field of the message, whose fields follow three of the report's own. Writers and readers
 * agree by position alone, so a change to MessageFields or InboxReportText needs the same change
 * in its reader.
 */
#include "driver/store/IdList.h"

#include <charconv>
#include <cstdlib>

#include "smpp/Receipt.h"

namespace tavro::driver::store {

std::string JoinFields(const std::vector<std::string>& fields) {
  std::string text;
  for (const std::string& f : fields) {
    // An empty first field still writes "0:", so text is empty only before the first field.
    if (!text.empty()) text.push_back(',');
    text += std::to_string(f.size());
    text.push_back(':');
    text += f;
  }
  return text;
}

bool SplitFields(std::string_view text, std::vector<std::string>& fields) {
  fields.clear();
  while (!text.empty()) {
    std::size_t length = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
    const std::size_t digits = static_cast<std::size_t>(end - text.data());
    // The order guards the reads: digits is known to be below the size before text[digits] is
    // touched and before the subtraction, which therefore cannot wrap. For "6:0001f3,2:a7", digits
    // is 1 and length 6, within the 11 characters left; 8 are then removed, leaving ",2:a7".
    if (ec != std::errc() || digits == 0 || digits >= text.size() || text[digits] != ':' ||
        length > text.size() - digits - 1) {
      fields.clear();
      return false;
    }
    fields.emplace_back(text.substr(digits + 1, length));
    text.remove_prefix(digits + 1 + length);
    if (!text.empty()) {
      // A comma must be followed by another field, so "2:a7," is refused.
      if (text.front() != ',' || text.size() == 1) {
        fields.clear();
        return false;
      }
      text.remove_prefix(1);
    }
  }
  return true;
}

std::string JoinIds(const std::vector<StoredPart>& parts) {
  std::vector<std::string> ids;
  ids.reserve(parts.size());
  for (const StoredPart& p : parts) ids.push_back(p.id);
  return JoinFields(ids);
}

bool SplitIds(std::string_view text, std::vector<StoredPart>& parts) {
  parts.clear();
  std::vector<std::string> ids;
  // An empty text is a valid list of no fields, but a message needs at least one part.
  if (!SplitFields(text, ids) || ids.empty()) return false;
  for (std::string& id : ids) {
    StoredPart& part = parts.emplace_back();
    part.id = std::move(id);
    smpp::NormaliseMessageId(part.id, part.key);
  }
  return true;
}

std::vector<std::string> MessageFields(const StoredMessage& m) {
  return {m.message,
          m.link,
          m.smsId,
          m.owner,
          JoinIds(m.parts),
          StatesText(m.parts),
          m.transmittedReported ? "1" : "0",
          std::to_string(m.expires)};
}

bool ReadMessageFields(const std::vector<std::string>& fields, std::size_t first, StoredMessage& m) {
  if (fields.size() < first + 8) return false;
  m.message = fields[first];
  m.link = fields[first + 1];
  m.smsId = fields[first + 2];
  m.owner = fields[first + 3];
  // SplitIds rebuilds the parts first, because ReadStates works on them. On false, m is already
  // partly overwritten.
  if (!SplitIds(fields[first + 4], m.parts) || !ReadStates(fields[first + 5], m.parts)) return false;
  m.transmittedReported = fields[first + 6] == "1";
  m.expires = std::strtoll(fields[first + 7].c_str(), nullptr, 10);
  return true;
}

std::string InboxReportText(const StoredMessage& message, std::size_t part, std::uint8_t state) {
  std::vector<std::string> fields = {std::to_string(part), std::to_string(state), std::to_string(message.recipient)};
  for (std::string& f : MessageFields(message)) fields.push_back(std::move(f));
  return JoinFields(fields);
}

bool ReadInboxReport(std::string_view text, StoredMessage& message, std::size_t& part, std::uint8_t& state) {
  std::vector<std::string> fields;
  // Reading from field 3 demands at least 11 fields, which also makes fields[0] to fields[2] below
  // valid.
  if (!SplitFields(text, fields) || !ReadMessageFields(fields, 3, message)) return false;
  const auto number = [](const std::string& f, auto& value) {
    const auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), value);
    // The whole field must be the number: "12x" and an empty field both fail.
    return ec == std::errc() && end == f.data() + f.size();
  };
  unsigned stateValue = 0;
  // The part must index the message just read, and a state such as 256 is refused rather than cut
  // down to 0 by the cast.
  if (!number(fields[0], part) || !number(fields[1], stateValue) || !number(fields[2], message.recipient) ||
      part >= message.parts.size() || stateValue > 0xFF) {
    return false;
  }
  state = static_cast<std::uint8_t>(stateValue);
  return true;
}

}  // namespace tavro::driver::store
