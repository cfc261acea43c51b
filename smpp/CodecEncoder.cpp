// PDUs to bytes. One description of each body's fields is walked twice: once to count the
// octets, once to write them, so the output grows once, command_length is known before the
// first octet goes out, and every field is written with a plain store or memcpy.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "smpp/Codec.h"

namespace tavro::smpp {
namespace {

// A C-octet string cannot hold a NUL of its own: the value ends at its first NUL, and is cut
// to the field's size.
std::string_view Clip(std::string_view s, std::size_t fieldSize) {
  if (s.empty()) return s;
  s = s.substr(0, fieldSize - 1);
  return s.substr(0, s.find('\0'));
}

std::string_view ShortMessageOctets(const ShortMessage& m) {
  return std::string_view(m.short_message).substr(0, field::ShortMessage);
}

std::string_view TlvValue(const Tlv& t) { return std::string_view(t.value).substr(0, 0xFFFF); }

class Counter {
 public:
  void U8(std::uint8_t) { size_ += 1; }
  void U16(std::uint16_t) { size_ += 2; }
  void CString(std::string_view s, std::size_t fieldSize) { size_ += Clip(s, fieldSize).size() + 1; }
  void Octets(std::string_view s) { size_ += s.size(); }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_ = 0;
};

// Writes into room the Counter has measured; it never checks for space itself.
class Writer {
 public:
  explicit Writer(char* at) : p_(at) {}
  void U8(std::uint8_t v) { *p_++ = static_cast<char>(v); }
  void U16(std::uint16_t v) {
    p_[0] = static_cast<char>(v >> 8);
    p_[1] = static_cast<char>(v & 0xFF);
    p_ += 2;
  }
  void U32(std::uint32_t v) {
    p_[0] = static_cast<char>(v >> 24);
    p_[1] = static_cast<char>((v >> 16) & 0xFF);
    p_[2] = static_cast<char>((v >> 8) & 0xFF);
    p_[3] = static_cast<char>(v & 0xFF);
    p_ += 4;
  }
  void CString(std::string_view s, std::size_t fieldSize) {
    Octets(Clip(s, fieldSize));
    *p_++ = '\0';
  }
  void Octets(std::string_view s) {
    if (!s.empty()) std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
  }
  const char* end() const { return p_; }

 private:
  char* p_;
};

template <class Out>
void PutTlvs(Out& out, const TlvList& tlvs) {
  for (const auto& t : tlvs.items) {
    const std::string_view v = TlvValue(t);
    out.U16(t.tag);
    out.U16(static_cast<std::uint16_t>(v.size()));
    out.Octets(v);
  }
}

template <class Out>
struct BodyFields {
  Out& out;
  std::uint32_t command;

  void operator()(const Empty&) const {}

  void operator()(const Bind& b) const {
    out.CString(b.system_id, field::SystemId);
    out.CString(b.password, field::Password);
    out.CString(b.system_type, field::SystemType);
    out.U8(b.interface_version);
    out.U8(b.addr_ton);
    out.U8(b.addr_npi);
    out.CString(b.address_range, field::AddressRange);
  }

  void operator()(const BindResp& b) const {
    out.CString(b.system_id, field::SystemId);
    PutTlvs(out, b.tlvs);
  }

  void operator()(const ShortMessage& m) const {
    if (command == cmd::DataSm) {
      DataSmFields(m);
      return;
    }
    AddressFields(m);
    out.U8(m.protocol_id);
    out.U8(m.priority_flag);
    out.CString(m.schedule_delivery_time, field::Time);
    out.CString(m.validity_period, field::Time);
    out.U8(m.registered_delivery);
    out.U8(m.replace_if_present_flag);
    out.U8(m.data_coding);
    out.U8(m.sm_default_msg_id);
    const std::string_view text = ShortMessageOctets(m);
    out.U8(static_cast<std::uint8_t>(text.size()));
    out.Octets(text);
    PutTlvs(out, m.tlvs);
  }

  void operator()(const SmResp& r) const {
    out.CString(r.message_id, field::MessageId);
    PutTlvs(out, r.tlvs);
  }

  // What submit_sm, deliver_sm and data_sm begin with: service_type, both addresses, esm_class.
  void AddressFields(const ShortMessage& m) const {
    out.CString(m.service_type, field::ServiceType);
    out.U8(m.source_addr_ton);
    out.U8(m.source_addr_npi);
    out.CString(m.source_addr, field::Address);
    out.U8(m.dest_addr_ton);
    out.U8(m.dest_addr_npi);
    out.CString(m.destination_addr, field::Address);
    out.U8(m.esm_class);
  }

  void DataSmFields(const ShortMessage& m) const {
    AddressFields(m);
    out.U8(m.registered_delivery);
    out.U8(m.data_coding);
    PutTlvs(out, m.tlvs);
  }
};

}  // namespace

void Encode(const Pdu& pdu, std::string& out) {
  Counter counter;
  std::visit(BodyFields<Counter>{counter, pdu.command_id}, pdu.body);
  const std::size_t length = kHeaderSize + counter.size();
  const std::size_t start = out.size();
  out.resize(start + length);
  Writer w(out.data() + start);
  w.U32(static_cast<std::uint32_t>(length));
  w.U32(pdu.command_id);
  w.U32(pdu.command_status);
  w.U32(pdu.sequence_number);
  std::visit(BodyFields<Writer>{w, pdu.command_id}, pdu.body);
  assert(w.end() == out.data() + out.size());
}

void AppendSmResp(std::string& out, std::uint32_t requestCommandId, std::uint32_t status, std::uint32_t sequence) {
  if (requestCommandId != cmd::SubmitSm && requestCommandId != cmd::DeliverSm && requestCommandId != cmd::DataSm) {
    Encode(MakeResponse(Pdu{requestCommandId, 0, sequence, Empty{}}, status), out);
    return;
  }
  constexpr std::size_t kLength = kHeaderSize + 1;
  const std::size_t start = out.size();
  out.resize(start + kLength);
  Writer w(out.data() + start);
  w.U32(static_cast<std::uint32_t>(kLength));
  w.U32(requestCommandId | cmd::RespBit);
  w.U32(status);
  w.U32(sequence);
  w.U8(0);  // message_id: empty
}

std::string Encode(const Pdu& pdu) {
  std::string out;
  Encode(pdu, out);
  return out;
}

}  // namespace tavro::smpp
