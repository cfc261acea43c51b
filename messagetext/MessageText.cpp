#include "messagetext/MessageText.h"

#include <algorithm>

#include "envelope/unEnvelope.h"
#include "hex/Hex.h"
#include "platform/AnsiCodePage.h"

namespace tavro {

namespace {

constexpr std::int32_t kMarkerLength = static_cast<std::int32_t>(kUCS2Marker.size());
static_assert(kSectionSignMarker.size() == kUCS2Marker.size());

}  // namespace

bool NeedsUCS2(WideString text) {
  return std::any_of(text.begin(), text.end(), [](char16_t u) { return u > 255; });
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

WideString DecodeUCS2Hex(AnsiString text) {
  const std::size_t groups = text.size() / 4;  // a trailing partial group adds nothing
  WideString out(groups, u'\0');
  const char* p = text.data();
  for (std::size_t i = 0; i < groups; ++i, p += 4) {
    const std::int32_t value = HexValue(p[0]) * 4096 + HexValue(p[1]) * 256 + HexValue(p[2]) * 16 + HexValue(p[3]);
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
