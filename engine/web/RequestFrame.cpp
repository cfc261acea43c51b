#include "engine/web/RequestFrame.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace tavro::engine::web {
namespace {

constexpr std::string_view kEndOfHead = "\r\n\r\n";

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

Frame Refuse(int status, std::string reason) {
  Frame frame;
  frame.state = Frame::State::Refused;
  frame.status = status;
  frame.reason = std::move(reason);
  return frame;
}

std::string KiB(std::size_t bytes) { return std::to_string(bytes / 1024) + " KiB"; }

}  // namespace

Frame FindFrame(std::string_view bytes, const FrameLimits& limits) {
  const std::size_t end = bytes.substr(0, limits.maxHead).find(kEndOfHead);
  if (end == std::string_view::npos) {
    if (bytes.size() < limits.maxHead) return {};
    return Refuse(431, "the request line and headers are longer than " + KiB(limits.maxHead));
  }
  const std::size_t headLength = end + kEndOfHead.size();
  std::optional<std::size_t> contentLength;
  bool expectsContinue = false;
  // Each header line after the request line.
  std::string_view rest = bytes.substr(0, end + 2);
  rest.remove_prefix(std::min(rest.size(), rest.find("\r\n") + 2));
  while (!rest.empty()) {
    const std::size_t eol = rest.find("\r\n");
    const std::string_view line = rest.substr(0, eol);
    rest.remove_prefix(eol + 2);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = Trim(line.substr(0, colon));
    const std::string_view value = Trim(line.substr(colon + 1));
    if (SameName(name, "Transfer-Encoding"))
      return Refuse(411, "send the request body with a Content-Length, not in chunks");
    if (SameName(name, "Expect")) expectsContinue = SameName(value, "100-continue");
    if (!SameName(name, "Content-Length")) continue;
    const bool digits = !value.empty() && value.size() <= 18 &&
                        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) return Refuse(400, "the Content-Length \"" + std::string(value) + "\" is not a whole number");
    const std::size_t length = std::stoull(std::string(value));
    if (contentLength && *contentLength != length) return Refuse(400, "the request has two different Content-Lengths");
    contentLength = length;
  }
  const std::size_t bodyLength = contentLength.value_or(0);
  if (bodyLength > limits.maxBody) return Refuse(413, "the request body is larger than " + KiB(limits.maxBody));
  Frame frame;
  frame.headComplete = true;
  frame.expectsContinue = expectsContinue;
  frame.length = headLength + bodyLength;
  if (bytes.size() >= frame.length) frame.state = Frame::State::Complete;
  return frame;
}

}  // namespace tavro::engine::web
