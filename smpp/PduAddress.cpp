// Phone numbers and sender names as the wire carries them: type of number, numbering plan and
// the digits without the "+".
#include "smpp/Pdu.h"

namespace tavro::smpp {
namespace {

// Converts phone numbers and sender names to SMPP address fields and back, and copies those fields
// in and out of a message. The characters alone decide whether a value is an international number,
// another number or a name. Separators are lost on the way, so a number comes back in compact
// form.
constexpr std::uint8_t kTonUnknown = 0;
constexpr std::uint8_t kTonInternational = 1;
constexpr std::uint8_t kTonAlphanumeric = 5;
constexpr std::uint8_t kNpiUnknown = 0;
constexpr std::uint8_t kNpiE164 = 1;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSeparator(char c) { return c == ' ' || c == '-' || c == '.' || c == '(' || c == ')'; }

}  // namespace

Address ToWireAddress(std::string_view number) {
  if (number.empty()) return Address{kTonUnknown, kNpiUnknown, {}};
  bool plus = number.front() == '+';
  std::string_view rest = plus ? number.substr(1) : number;
  std::string digits;
  digits.reserve(rest.size());
  // A lone "+" leaves rest empty and so counts as a name.
  bool numeric = !rest.empty();
  for (char c : rest) {
    if (IsDigit(c)) {
      digits.push_back(c);
    } else if (!IsSeparator(c)) {
      numeric = false;
      break;
    }
  }
  // A name keeps its original text, plus and separators included: "+49 ABC" stays whole although
  // "49" was already collected. "--" yields no digits, so it lands here too.
  if (!numeric || digits.empty()) return Address{kTonAlphanumeric, kNpiUnknown, std::string(number)};
  if (plus) return Address{kTonInternational, kNpiE164, std::move(digits)};
  return Address{kTonUnknown, kNpiE164, std::move(digits)};
}

std::string FromWireAddress(std::uint8_t ton, std::uint8_t /*npi*/, std::string_view addr) {
  // Only TON 1 calls for the plus, and one already there is not doubled; with TON 0, "4912345"
  // stays as it is.
  if (ton == kTonInternational && !addr.empty() && addr.front() != '+') {
    std::string out;
    out.reserve(addr.size() + 1);
    out.push_back('+');
    out.append(addr);
    return out;
  }
  return std::string(addr);
}

Address SourceOf(const ShortMessage& sm) { return Address{sm.source_addr_ton, sm.source_addr_npi, sm.source_addr}; }

Address DestinationOf(const ShortMessage& sm) {
  return Address{sm.dest_addr_ton, sm.dest_addr_npi, sm.destination_addr};
}

void SetSource(ShortMessage& sm, const Address& source) {
  sm.source_addr_ton = source.ton;
  sm.source_addr_npi = source.npi;
  sm.source_addr = source.digits;
}

void SetAddresses(ShortMessage& sm, const Address& source, const Address& destination) {
  SetSource(sm, source);
  sm.dest_addr_ton = destination.ton;
  sm.dest_addr_npi = destination.npi;
  sm.destination_addr = destination.digits;
}

}  // namespace tavro::smpp
