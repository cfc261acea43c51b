// The message text routines on the Message field of an inbound envelope, and on text a user
// typed. Properties: UCS2 hex encodes any text and decodes back to it, with and without its
// marker; NeedsUCS2 says whether any code unit is above 255; decoding never fails.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "messagetext/MessageText.h"

using tavro::AnsiString;
using tavro::WideString;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const AnsiString text(reinterpret_cast<const char*>(data), size);
  const WideString decoded = tavro::DecodeMessageText(text);
  FUZZ_CHECK(decoded.size() <= text.size());
  FUZZ_CHECK(tavro::DecodeUCS2Hex(text).size() == text.size() / 4);

  WideString wide;
  for (std::size_t i = 0; i + 1 < size; i += 2) wide.push_back(static_cast<char16_t>((data[i] << 8) | data[i + 1]));
  const AnsiString hex = tavro::EncodeUCS2Hex(wide);
  FUZZ_CHECK(hex.size() == 4 * wide.size());
  FUZZ_CHECK(hex.find_first_not_of("0123456789ABCDEF") == AnsiString::npos);
  FUZZ_CHECK(tavro::DecodeUCS2Hex(hex) == wide);
  FUZZ_CHECK(tavro::DecodeMessageText("_UCS2_" + hex) == wide);
  FUZZ_CHECK(tavro::DecodeMessageText("\xA7UCS2\xA7" + hex) == wide);

  bool above = false;
  for (char16_t c : wide) above = above || c > 255;
  FUZZ_CHECK(tavro::NeedsUCS2(wide) == above);

  for (std::size_t i = 0; i < size && i < 16; ++i) {
    tavro::HexValue(static_cast<char>(data[i]));
    const std::int32_t v = data[i] % 16;
    FUZZ_CHECK(tavro::HexValue(tavro::HexDigit(v)) == v);
    const std::int32_t width = static_cast<std::int32_t>(data[i] % 40) - 8;  // callers pass small widths
    const AnsiString padded = tavro::PadLeftZeros(text.substr(0, 8), width);
    FUZZ_CHECK(padded.size() >= text.substr(0, 8).size());
  }
  if (size >= 2) {
    const std::int32_t unit = (data[0] << 8) | data[1];
    FUZZ_CHECK(tavro::PadLeftZeros(tavro::IntToHexText(unit), 4) == hex.substr(0, 4));
  }
  return 0;
}
