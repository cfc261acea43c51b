// GSM 03.38 default alphabet with its extension table, unpacked (one septet per octet), as
// data_coding 0 carries it over SMPP.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavro::smpp::gsm {

inline constexpr char kEscape = 0x1B;

// True when every code unit has a form in the default alphabet or its extension table.
bool CanEncode(std::u16string_view text);
// Septets, an extension character as kEscape + septet; nullopt when CanEncode is false.
std::optional<std::string> Encode(std::u16string_view text);
// Septets to text. An unknown escape sequence decodes as its base character; bytes above 0x7F
// are masked to seven bits.
std::u16string Decode(std::string_view septets);
// The same into out (replaced; its capacity is kept).
void Decode(std::string_view septets, std::u16string& out);
// Septets the text takes (an extension character counts two); text that CanEncode refuses
// counts one septet per unencodable code unit.
std::size_t SeptetCount(std::u16string_view text);

}  // namespace tavro::smpp::gsm
