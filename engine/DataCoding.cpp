#include "engine/DataCoding.h"

#include "hex/Hex.h"

namespace tavro::engine {
namespace {

std::string Named(std::uint8_t dc) {
  std::string name = "data_coding 0x";
  hex::AppendNumber(name, dc, 2, hex::Case::Upper);
  return name;
}

constexpr const char* kGsm = "GSM 03.38";
constexpr const char* kOctets = "8-bit data";
constexpr const char* kUcs2 = "UCS2";

DataCodingMeaning Known(std::optional<std::uint8_t> messageClass = std::nullopt, const char* alphabet = nullptr) {
  return {true, messageClass, {}, alphabet};
}

DataCodingMeaning Unknown(std::uint8_t dc, const char* why) { return {false, std::nullopt, Named(dc) + " " + why}; }

std::uint8_t ClassBits(std::uint8_t dc) { return static_cast<std::uint8_t>(dc & 0x03); }

}  // namespace

DataCodingMeaning MeaningOf(std::uint8_t dc) {
  // SMPP 3.4's own: default alphabet, IA5, octets, Latin-1, octets, JIS, Cyrillic, Hebrew, UCS2,
  // pictograms, ISO-2022-JP; 0x0D extended Kanji JIS, 0x0E KS C 5601.
  if (dc <= 0x0A || dc == 0x0D || dc == 0x0E) return Known();
  if (dc <= 0x0F) return Unknown(dc, "is reserved in SMPP 3.4");
  // GSM 03.38 general data coding with a message class in bits 1-0 and the alphabet in bits 3-2
  // (default, octets, UCS2; the fourth, reserved, is read as octets): 0x18 is UCS2 of class 0,
  // what Kannel sends for a UCS2 flash message.
  if (dc <= 0x1F) {
    static constexpr const char* kAlphabets[] = {kGsm, kOctets, kUcs2, kOctets};
    return Known(ClassBits(dc), kAlphabets[(dc >> 2) & 0x03]);
  }
  if (dc <= 0x3F)
    return Unknown(dc, "is compressed text (GSM 03.38 general data coding), which the engine cannot read");
  if (dc <= 0xBF) return Unknown(dc, "is reserved in SMPP 3.4 and in GSM 03.38");
  // Message waiting indication: discard (0xC0-0xCF) or store (0xD0-0xDF) in the default alphabet,
  // store in UCS2 (0xE0-0xEF).
  if (dc <= 0xDF) return Known(std::nullopt, kGsm);
  if (dc <= 0xEF) return Known(std::nullopt, kUcs2);
  // Message class: bit 2 the alphabet (default or octets), bits 1-0 the class; bit 3 is reserved.
  if (dc <= 0xF7) return Known(ClassBits(dc), (dc & 0x04) ? kOctets : kGsm);
  return Unknown(dc, "sets the reserved bit 3 of the GSM 03.38 message class group");
}

}  // namespace tavro::engine
