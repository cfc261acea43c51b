#include "component/MessageText.h"

#include <algorithm>

#include "envelope/unEnvelope.h"
#include "hex/Hex.h"
#include "platform/AnsiCodePage.h"

namespace tavro {

namespace {

constexpr std::int32_t kMarkerLength = static_cast<std::int32_t>(kUCS2Marker.size());
static_assert(kSectionSignMarker.size() == kUCS2Marker.size());

// The arithmetic of HexValue, local so the loop below inlines it: the exported function can be
// interposed in a shared library and is then never inlined. No validation: peers rely on every
// byte mapping by this formula.
constexpr std::int32_t ValueOf(char c) {
  const std::int32_t code = static_cast<unsigned char>(c);
  return code >= 65 ? code - 55 : code - 48;
}

}  // namespace

bool NeedsUCS2(WideString text) {
  return std::any_of(text.begin(), text.end(), [](char16_t u) { return u > 255; });
}

char HexDigit(std::int32_t value) {
  // Not hex::Digit: outside 0..15 this arithmetic gives other characters, which peers rely on.
  // Unsigned, so a value far outside wraps instead of overflowing.
  const auto v = static_cast<std::uint32_t>(value);
  return static_cast<char>(static_cast<unsigned char>(value < 10 ? 48u + v : 55u + v));
}

AnsiString IntToHexText(std::int32_t value) {
  // Nothing for a negative value.
  AnsiString out;
  if (value >= 0) hex::AppendNumber(out, static_cast<std::uint64_t>(value), 1, hex::Case::Upper);
  return out;
}

AnsiString PadLeftZeros(AnsiString text, std::int32_t width) {
  if (width > 0 && text.size() < static_cast<std::size_t>(width)) {
    text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
  }
  return text;
}

AnsiString EncodeUCS2Hex(WideString text) {
  AnsiString out;
  AppendUCS2Hex(out, text);
  return out;
}

void AppendUCS2Hex(AnsiString& out, std::u16string_view text) {
  // Four digits per code unit, most significant first: the same text as
  // PadLeftZeros(IntToHexText(u), 4) for every unit, written straight into place.
  const std::size_t start = out.size();
  out.resize(start + text.size() * 4);
  char* p = out.data() + start;
  for (const char16_t u : text) p = hex::WriteFixed(p, u, 4, hex::Case::Upper);
}

std::int32_t HexValue(char c) { return ValueOf(c); }

WideString DecodeUCS2Hex(AnsiString text) {
  const std::size_t groups = text.size() / 4;  // a trailing partial group adds nothing
  WideString out(groups, u'\0');
  const char* p = text.data();
  for (std::size_t i = 0; i < groups; ++i, p += 4) {
    const std::int32_t value = ValueOf(p[0]) * 4096 + ValueOf(p[1]) * 256 + ValueOf(p[2]) * 16 + ValueOf(p[3]);
    // The value modulo 65536, also for the negative sums that bytes below '0' give.
    out[i] = static_cast<char16_t>(static_cast<std::uint32_t>(value) & 0xFFFFu);
  }
  return out;
}

WideString DecodeMessageText(AnsiString text) {
  // A marker anywhere in the text makes it UCS2 hex; its first six characters are dropped
  // wherever the marker stands.
  const std::string_view view = text;
  if (view.find(kUCS2Marker) != std::string_view::npos || view.find(kSectionSignMarker) != std::string_view::npos) {
    return DecodeUCS2Hex(DropLeft(std::move(text), kMarkerLength));
  }
  return AnsiToWide(text);
}

}  // namespace tavro
