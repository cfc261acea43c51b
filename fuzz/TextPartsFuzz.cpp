// Message text through coding choice, splitting, part reading and joining. The first octet
// holds flags, the next two the reference, the rest the text as UTF-16. Properties: the coded
// text decodes to the text, parts fit one SMS and join back, in any order, to the coded text;
// packed GSM parts fit and unpack to their text; and ReadPart takes any short_message a peer sends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "smpp/Gsm0338.h"
#include "smpp/Text.h"

using namespace tavro::smpp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const bool forceUcs2 = data[0] & 1;
  const bool ref16 = data[0] & 2;
  const auto reference = static_cast<std::uint16_t>((data[1] << 8) | data[2]);
  std::u16string text;
  if (data[0] & 4) {
    for (std::size_t i = 3; i < size; ++i) text.push_back(data[i]);  // Latin-1 and GSM texts
  } else {
    for (std::size_t i = 3; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>((data[i] << 8) | data[i + 1]));
  }

  const EncodedText coded = EncodeText(text, forceUcs2);
  FUZZ_CHECK(!forceUcs2 || coded.data_coding == coding::Ucs2);
  FUZZ_CHECK(DecodeText(coded.data_coding, coded.octets) == text);

  const auto parts = SplitIntoParts(coded, reference, ref16);
  if (parts.empty()) {
    // Only text that needs more than 255 parts, each of which holds at least 130 octets.
    FUZZ_CHECK(coded.octets.size() > 255 * 130);
  } else if (parts.size() == 1) {
    FUZZ_CHECK(parts[0] == coded.octets);
  } else {
    const std::size_t udh = ref16 ? 7 : 6;
    Reassembler joiner;
    std::optional<std::string> joined;
    std::string inOrder;
    // Feed the parts back to front, which is the order most likely to go wrong.
    for (std::size_t k = parts.size(); k-- > 0;) {
      const std::string& part = parts[k];
      FUZZ_CHECK(part.size() > udh);
      const std::size_t packed =
          coded.data_coding == coding::SmscDefault ? udh + ((part.size() - udh) * 7 + 7) / 8 : part.size();
      FUZZ_CHECK(packed <= 140);
      ShortMessage sm;
      sm.esm_class = esm::UdhIndicator;
      sm.short_message = part;
      std::string payload;
      const auto info = ReadPart(sm, payload);
      FUZZ_CHECK(info.has_value());
      FUZZ_CHECK(info->total == parts.size() && info->seq == k + 1);
      FUZZ_CHECK(info->reference == (ref16 ? reference : (reference & 0xFF)));
      inOrder.insert(0, payload);
      FUZZ_CHECK(!joined);
      joined = joiner.Add("+1", "+2", *info, payload);
    }
    FUZZ_CHECK(joined == coded.octets);
    FUZZ_CHECK(inOrder == coded.octets);
    FUZZ_CHECK(joiner.Pending() == 0);
  }

  // The same text on a link that packs GSM: each part fits one SMS and unpacks to its piece (a
  // CR that ends a part on an octet boundary goes twice, so texts with one are not compared).
  if (data[0] & 8) {
    const EncodedText packed = EncodeText(text, forceUcs2, TextChoice{DefaultAlphabet::GsmPacked, true});
    const ComposedText composed = ComposeText(packed, reference, ref16 ? LongMessages::Udh16 : LongMessages::Udh);
    if (packed.data_coding == coding::SmscDefault && !composed.parts.empty()) {
      std::string septets;
      for (const std::string& part : composed.parts) {
        FUZZ_CHECK(part.size() <= 140);
        const std::size_t udh = composed.udh ? (ref16 ? 7 : 6) : 0;
        septets += gsm::Unpack(std::string_view(part).substr(udh), gsm::FillBits(udh));
      }
      if (text.find(u'\r') == std::u16string::npos) FUZZ_CHECK(septets == packed.octets);
    }
  }

  // The raw octets as a part a peer sent, with and without the UDH indicator.
  ShortMessage raw;
  raw.short_message = std::string(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 254));
  for (std::uint8_t esmClass : {std::uint8_t{0}, esm::UdhIndicator}) {
    raw.esm_class = esmClass;
    std::string payload;
    const auto info = ReadPart(raw, payload);
    FUZZ_CHECK(payload.size() <= raw.short_message.size());
    FUZZ_CHECK(std::string_view(raw.short_message).substr(raw.short_message.size() - payload.size()) == payload);
    if (info) FUZZ_CHECK(info->seq >= 1 && info->seq <= info->total);
    DecodeText(data[0], payload);
  }
  return 0;
}
