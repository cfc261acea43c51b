#include "cli/TerminalText.h"

#include "hex/Hex.h"

namespace tavro::cli {

namespace {

constexpr char16_t kContinuation[] = u"  ";

bool IsControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool IsBidiControl(char16_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

}  // namespace

WideString TerminalText(const WideString& text) {
  WideString out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;  // CR LF is one break
    if (c == u'\n') {
      out += u'\n';
      out += kContinuation;
    } else if (IsBidiControl(c)) {
      out += u"\\u";
      hex::AppendNumber(out, c, 4, hex::Case::Upper);
    } else if (c == u'\t' || !IsControl(c)) {
      out += c;
    } else {
      hex::AppendByteEscape(out, static_cast<std::uint8_t>(c), hex::Case::Upper);  // a control character is below 0xA0
    }
  }
  return out;
}

}  // namespace tavro::cli
