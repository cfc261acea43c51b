// PDUs to bytes. The body follows the body's type; command_length is patched in at the end.
#include <algorithm>

#include "smpp/Codec.h"

namespace tavro::smpp {
namespace {

// Appends one PDU to the caller's string in a single pass: four 32-bit header words, then the
// fields that std::visit picks. Each Put helper adds to the end of out, high octet first for
// integers, so the order of the calls is the order on the wire.
void PutU8(std::string& out, std::uint8_t v) { out.push_back(static_cast<char>(v)); }

void PutU16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xFF));
}

void PutU32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>((v >> 16) & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}

// A C-octet string cannot hold a NUL of its own: the value ends at its first NUL, and is cut
// to the field's size.
void PutCString(std::string& out, std::string_view s, std::size_t fieldSize) {
  // Without a NUL, find returns npos and the min picks fieldSize - 1, which leaves room for the
  // terminator: a field of 21 keeps at most 20 octets. fieldSize must be at least 1, or the
  // subtraction wraps.
  s = s.substr(0, std::min(s.find('\0'), fieldSize - 1));
  out.append(s);
  out.push_back('\0');
}

void PutTlvs(std::string& out, const TlvList& tlvs) {
  for (const auto& t : tlvs.items) {
    // The length field has 16 bits. Uncut, a value of 65536 octets would announce length 0 and the
    // reader would take its octets for further TLVs.
    std::string_view v = std::string_view(t.value).substr(0, 0xFFFF);
    PutU16(out, t.tag);
    PutU16(out, static_cast<std::uint16_t>(v.size()));
    out.append(v);
  }
}

struct BodyWriter {
  std::string& out;

  void operator()(const Empty&) const {}

  void operator()(const Bind& b) const {
    PutCString(out, b.system_id, field::SystemId);
    PutCString(out, b.password, field::Password);
    PutCString(out, b.system_type, field::SystemType);
    PutU8(out, b.interface_version);
    PutU8(out, b.addr_ton);
    PutU8(out, b.addr_npi);
    PutCString(out, b.address_range, field::AddressRange);
  }

  void operator()(const BindResp& b) const {
    PutCString(out, b.system_id, field::SystemId);
    PutTlvs(out, b.tlvs);
  }

  void operator()(const ShortMessage& m) const {
    PutCString(out, m.service_type, field::ServiceType);
    PutU8(out, m.source_addr_ton);
    PutU8(out, m.source_addr_npi);
    PutCString(out, m.source_addr, field::Address);
    PutU8(out, m.dest_addr_ton);
    PutU8(out, m.dest_addr_npi);
    PutCString(out, m.destination_addr, field::Address);
    PutU8(out, m.esm_class);
    PutU8(out, m.protocol_id);
    PutU8(out, m.priority_flag);
    PutCString(out, m.schedule_delivery_time, field::Time);
    PutCString(out, m.validity_period, field::Time);
    PutU8(out, m.registered_delivery);
    PutU8(out, m.replace_if_present_flag);
    PutU8(out, m.data_coding);
    PutU8(out, m.sm_default_msg_id);
    // Cut before the size is taken, so the length octet matches what follows: 300 octets go out as
    // 254.
    std::string_view text = std::string_view(m.short_message).substr(0, field::ShortMessage);
    PutU8(out, static_cast<std::uint8_t>(text.size()));
    out.append(text);
    PutTlvs(out, m.tlvs);
  }

  void operator()(const SmResp& r) const { PutCString(out, r.message_id, field::MessageId); }
};

}  // namespace

void Encode(const Pdu& pdu, std::string& out) {
  // out may already hold earlier PDUs. An offset stays valid when the appends reallocate the
  // string; a pointer would not.
  const std::size_t start = out.size();
  PutU32(out, 0);
  PutU32(out, pdu.command_id);
  PutU32(out, pdu.command_status);
  PutU32(out, pdu.sequence_number);
  std::visit(BodyWriter{out}, pdu.body);
  // The header counts too: an Empty body gives 16, written as 00 00 00 10.
  const auto length = static_cast<std::uint32_t>(out.size() - start);
  out[start] = static_cast<char>(length >> 24);
  out[start + 1] = static_cast<char>((length >> 16) & 0xFF);
  out[start + 2] = static_cast<char>((length >> 8) & 0xFF);
  out[start + 3] = static_cast<char>(length & 0xFF);
}

std::string Encode(const Pdu& pdu) {
  std::string out;
  Encode(pdu, out);
  return out;
}

}  // namespace tavro::smpp
