#include "driver/store/IdList.h"

#include <charconv>

#include "smpp/Receipt.h"

namespace tavro::driver::store {

std::string JoinIds(const std::vector<StoredPart>& parts) {
  std::string text;
  for (const StoredPart& p : parts) {
    if (!text.empty()) text.push_back(',');
    text += std::to_string(p.id.size());
    text.push_back(':');
    text += p.id;
  }
  return text;
}

bool SplitIds(std::string_view text, std::vector<StoredPart>& parts) {
  parts.clear();
  while (!text.empty()) {
    std::size_t length = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
    const std::size_t digits = static_cast<std::size_t>(end - text.data());
    if (ec != std::errc() || digits == 0 || digits >= text.size() || text[digits] != ':' ||
        length > text.size() - digits - 1) {
      parts.clear();
      return false;
    }
    StoredPart& part = parts.emplace_back();
    part.id.assign(text.substr(digits + 1, length));
    smpp::NormaliseMessageId(part.id, part.key);
    text.remove_prefix(digits + 1 + length);
    if (!text.empty()) {
      if (text.front() != ',' || text.size() == 1) {
        parts.clear();
        return false;
      }
      text.remove_prefix(1);
    }
  }
  return !parts.empty();
}

}  // namespace tavro::driver::store
