#include "driver/store/StoredMessage.h"

#include "driver/store/RecipientDigest.h"

namespace tavro::driver::store {

// Server "smsc", port 2775 and system id "acme" give "4:smsc:2775:acme".
std::string LinkKey(std::string_view server, std::int32_t port, std::string_view systemId) {
  // The server's length first, so that no server and system id can run into each other.
  std::string key = std::to_string(server.size());
  key += ':';
  key += server;
  key += ':';
  key += std::to_string(port);
  key += ':';
  key += systemId;
  return key;
}

std::string LinkIdentity(std::string_view address, std::int32_t port, std::string_view smscId,
                         std::string_view systemId, std::string_view linkId) {
  // Every text but the last with its length, so that none can run into the next.
  auto counted = [](std::string& out, std::string_view text) {
    out += std::to_string(text.size());
    out += ':';
    out += text;
    out += ':';
  };
  std::string key;
  if (!linkId.empty()) {
    key = "n:";
    counted(key, linkId);
  } else {
    key = "a:";
    counted(key, address);
    key += std::to_string(port);
    key += ':';
    counted(key, smscId);
  }
  key += systemId;
  // Short, since it is part of every entry's key; alike in every process.
  return "L" + StableDigest(key);
}

std::string StatesText(const std::vector<StoredPart>& parts) {
  std::string text;
  text.reserve(parts.size());
  for (const StoredPart& p : parts) text.push_back(static_cast<char>('0' + static_cast<int>(p.state)));
  return text;
}

bool ReadStates(std::string_view text, std::vector<StoredPart>& parts) {
  if (text.size() != parts.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '3') return false;
  }
  // Assigned only after the size and every digit have passed, so a refused text leaves all parts
  // as they were.
  for (std::size_t i = 0; i < text.size(); ++i) parts[i].state = static_cast<PartState>(text[i] - '0');
  return true;
}

}  // namespace tavro::driver::store
