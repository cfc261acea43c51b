// The message text encodings: plain 8-bit text, or a UCS2 marker and four hex digits per UTF-16
// code unit (its hex helpers, IntToHexText and the rest, are hex/HexText.h's). The component and
// the driver both write and read them.
#pragma once

#include <cstdint>
#include <string_view>

#include "hex/HexText.h"
#include "platform/Strings.h"

namespace tavro {

// The marker that makes a message text UCS2 hex, wherever it stands in the text.
inline constexpr std::string_view kUCS2Marker = "_UCS2_";
// The same letters between two section signs (0xA7 in Windows-1252); read as the marker, never
// written.
inline constexpr std::string_view kSectionSignMarker = "\xA7UCS2\xA7";

bool NeedsUCS2(WideString text);
AnsiString EncodeUCS2Hex(WideString text);
// The same digits appended to out, for writers that reuse one buffer.
void AppendUCS2Hex(AnsiString& out, std::u16string_view text);
WideString DecodeUCS2Hex(AnsiString text);
WideString DecodeMessageText(AnsiString text);

}  // namespace tavro
