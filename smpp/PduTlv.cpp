// Optional parameters: lookup and typed access. Values stay raw octets, so unknown tags and
// odd lengths survive a decode/encode round trip untouched.
#include "smpp/Pdu.h"

namespace tavro::smpp {

const Tlv* TlvList::Find(std::uint16_t tag) const {
  for (const auto& t : items) {
    if (t.tag == tag) return &t;
  }
  return nullptr;
}

void TlvList::Set(std::uint16_t tag, std::string value) {
  for (auto& t : items) {
    if (t.tag == tag) {
      t.value = std::move(value);
      return;
    }
  }
  items.push_back(Tlv{tag, std::move(value)});
}

void TlvList::SetU8(std::uint16_t tag, std::uint8_t value) { Set(tag, std::string(1, static_cast<char>(value))); }

void TlvList::SetU16(std::uint16_t tag, std::uint16_t value) {
  std::string v(2, '\0');
  v[0] = static_cast<char>(value >> 8);
  v[1] = static_cast<char>(value & 0xFF);
  Set(tag, std::move(v));
}

std::optional<std::uint8_t> TlvList::U8(std::uint16_t tag) const {
  const Tlv* t = Find(tag);
  if (t == nullptr || t->value.size() != 1) return std::nullopt;
  return static_cast<std::uint8_t>(t->value[0]);
}

std::optional<std::uint16_t> TlvList::U16(std::uint16_t tag) const {
  const Tlv* t = Find(tag);
  if (t == nullptr || t->value.size() != 2) return std::nullopt;
  return static_cast<std::uint16_t>((static_cast<unsigned char>(t->value[0]) << 8) |
                                    static_cast<unsigned char>(t->value[1]));
}

std::optional<std::string> TlvList::CString(std::uint16_t tag) const {
  const Tlv* t = Find(tag);
  if (t == nullptr) return std::nullopt;
  // Some SMSCs leave the NUL out; take the value up to a NUL when there is one.
  return t->value.substr(0, t->value.find('\0'));
}

}  // namespace tavro::smpp
