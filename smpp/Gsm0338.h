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

// Septets packed seven into seven octets (GSM 03.38's packed form), after fillBits zero bits
// that bring the first septet to a septet boundary behind a UDH. Seven spare bits at the end are
// a CR, so that they cannot read as "@"; a text that ends in CR on an octet boundary gets a second
// CR (which reads the same).
std::string Pack(std::string_view septets, unsigned fillBits = 0);
// The septets of packed octets, one per octet, after fillBits; a CR that ends the octets exactly
// is taken for the padding it is.
std::string Unpack(std::string_view octets, unsigned fillBits = 0);
// The fill bits after a UDH of that many octets (its length octet included).
unsigned FillBits(std::size_t udhOctets);

}  // namespace tavro::smpp::gsm
