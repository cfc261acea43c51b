// GSM 03.38 on septets from a peer and on text from a user. Properties: decoding gives text the
// alphabet can hold again, encode and decode are inverse on that text, SeptetCount is the
// encoded size, and CanEncode agrees with Encode.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "smpp/Gsm0338.h"

using namespace tavro::smpp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view septets(reinterpret_cast<const char*>(data), size);
  const std::u16string decoded = gsm::Decode(septets);
  FUZZ_CHECK(decoded.size() <= septets.size());
  FUZZ_CHECK(gsm::CanEncode(decoded));
  const auto reencoded = gsm::Encode(decoded);
  FUZZ_CHECK(reencoded.has_value());
  FUZZ_CHECK(reencoded->size() == gsm::SeptetCount(decoded));
  FUZZ_CHECK(gsm::Decode(*reencoded) == decoded);

  std::u16string text;
  for (std::size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>((data[i] << 8) | data[i + 1]));
  const auto encoded = gsm::Encode(text);
  FUZZ_CHECK(encoded.has_value() == gsm::CanEncode(text));
  FUZZ_CHECK(gsm::SeptetCount(text) >= text.size());
  if (encoded) {
    FUZZ_CHECK(encoded->size() == gsm::SeptetCount(text));
    FUZZ_CHECK(gsm::Decode(*encoded) == text);
    for (char c : *encoded) FUZZ_CHECK((c & 0x80) == 0);
  }
  return 0;
}
