// Bytes to PDUs. The decoder buffers only what arrived, checks command_length before it waits
// for a body, and decodes each whole PDU in place; a malformed body costs that PDU, not the link.
#include <algorithm>
#include <cstring>

#include "hex/Hex.h"
#include "smpp/Codec.h"

namespace tavro::smpp {
namespace {

std::uint32_t ReadU32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) | std::uint32_t{u[3]};
}

// Reads one body; on failure status() and what() tell the caller what to answer.
class BodyReader {
 public:
  BodyReader(std::string_view body, std::uint32_t commandId) : body_(body), commandId_(commandId) {}

  bool AtEnd() const { return pos_ == body_.size(); }
  std::uint32_t status() const { return status_; }
  const std::string& what() const { return what_; }

  // Called for every single-octet field: kept inline, its failure path out of line.
  [[gnu::always_inline]] bool U8(std::uint8_t& v, const char* name) {
    if (pos_ >= body_.size()) return FailEndsBefore(name);
    v = static_cast<std::uint8_t>(body_[pos_++]);
    return true;
  }

  // A NUL-terminated field of at most fieldSize octets, the NUL included.
  bool CString(std::string& out, std::size_t fieldSize, std::uint32_t tooLongStatus, const char* name) {
    const char* at = body_.data() + pos_;
    const std::size_t left = body_.size() - pos_;
    // Most optional fields (service_type, the times) are empty.
    if (left != 0 && *at == '\0') {
      out.clear();
      ++pos_;
      return true;
    }
    const std::size_t window = std::min(left, fieldSize);
    const void* found = std::memchr(at, '\0', window);
    if (found == nullptr) return FailUnterminated(window == left, fieldSize, tooLongStatus, name);
    const auto nul = static_cast<std::size_t>(static_cast<const char*>(found) - at);
    out.assign(at, nul);
    pos_ += nul + 1;
    return true;
  }

  bool ShortMessageText(std::string& out) {
    std::uint8_t length = 0;
    if (!U8(length, "sm_length")) return false;
    if (length > field::ShortMessage) {
      return Fail(status::RINVMSGLEN,
                  "sm_length " + std::to_string(length) + " above " + std::to_string(field::ShortMessage));
    }
    if (length > body_.size() - pos_) {
      return Fail(status::RINVMSGLEN, "sm_length " + std::to_string(length) + " beyond the body");
    }
    out.assign(body_.data() + pos_, length);
    pos_ += length;
    return true;
  }

  // Every TLV up to the end of the body, unknown tags included. The items already in the list
  // are overwritten in place, so a reused Pdu keeps their strings' capacity.
  bool Tlvs(TlvList& tlvs) {
    ReserveTlvs(tlvs);
    std::size_t count = 0;
    while (pos_ < body_.size()) {
      const std::size_t left = body_.size() - pos_;
      if (left < 4) {
        tlvs.items.resize(count);
        return Fail(status::RINVOPTPARSTREAM, "truncated optional parameter header");
      }
      const auto* u = reinterpret_cast<const unsigned char*>(body_.data() + pos_);
      const auto tag = static_cast<std::uint16_t>((u[0] << 8) | u[1]);
      const std::size_t length = static_cast<std::size_t>((u[2] << 8) | u[3]);
      if (length > left - 4) {
        tlvs.items.resize(count);
        return Fail(status::RINVOPTPARSTREAM, "optional parameter " + TagHex(tag) + " longer than the body");
      }
      const char* value = body_.data() + pos_ + 4;
      if (count < tlvs.items.size()) {
        tlvs.items[count].tag = tag;
        tlvs.items[count].value.assign(value, length);
      } else {
        tlvs.items.push_back(Tlv{tag, std::string(value, length)});
      }
      ++count;
      pos_ += 4 + length;
    }
    tlvs.items.resize(count);
    return true;
  }

 private:
  static std::string TagHex(std::uint16_t tag) {
    std::string s = "0x";
    hex::AppendNumber(s, tag, 4, hex::Case::Upper);
    return s;
  }

  // Room for every TLV whose header is there, so the list grows once; a malformed stream is
  // left to Tlvs to report.
  void ReserveTlvs(TlvList& tlvs) const {
    std::size_t n = 0;
    for (std::size_t p = pos_; body_.size() - p >= 4; ++n) {
      const auto* u = reinterpret_cast<const unsigned char*>(body_.data() + p);
      p += 4 + static_cast<std::size_t>((u[2] << 8) | u[3]);
      if (p > body_.size()) break;
    }
    if (n > tlvs.items.capacity()) tlvs.items.reserve(n);
  }

  // Out of line, so the checks that pass stay small enough to inline.
  [[gnu::noinline]] bool FailEndsBefore(const char* name) {
    return Fail(status::RINVMSGLEN, std::string("body ends before ") + name);
  }

  [[gnu::noinline]] bool FailUnterminated(bool bodyEnds, std::size_t fieldSize, std::uint32_t tooLongStatus,
                                          const char* name) {
    if (bodyEnds) return Fail(status::RINVMSGLEN, std::string("body ends inside ") + name);
    return Fail(tooLongStatus, std::string(name) + " longer than " + std::to_string(fieldSize) + " octets");
  }

  bool Fail(std::uint32_t status, std::string_view what) {
    status_ = status;
    what_ = CommandName(commandId_);
    what_ += ": ";
    what_ += what;
    return false;
  }

  std::string_view body_;
  std::size_t pos_ = 0;
  std::uint32_t commandId_;
  std::uint32_t status_ = status::ROK;
  std::string what_;
};

// The body alternative already in the PDU is reused, so a caller that decodes into the same
// Pdu again and again keeps its strings' capacity.
template <class T>
T& Reuse(Body& body) {
  if (auto* p = std::get_if<T>(&body)) return *p;
  return body.emplace<T>();
}

bool ReadBind(BodyReader& r, Bind& b) {
  return r.CString(b.system_id, field::SystemId, status::RINVSYSID, "system_id") &&
         r.CString(b.password, field::Password, status::RINVPASWD, "password") &&
         r.CString(b.system_type, field::SystemType, status::RINVSYSTYP, "system_type") &&
         r.U8(b.interface_version, "interface_version") && r.U8(b.addr_ton, "addr_ton") &&
         r.U8(b.addr_npi, "addr_npi") &&
         r.CString(b.address_range, field::AddressRange, status::RBINDFAIL, "address_range");
}

// What submit_sm, deliver_sm and data_sm begin with: service_type, both addresses, esm_class.
bool ReadAddressFields(BodyReader& r, ShortMessage& m) {
  return r.CString(m.service_type, field::ServiceType, status::RINVSERTYP, "service_type") &&
         r.U8(m.source_addr_ton, "source_addr_ton") && r.U8(m.source_addr_npi, "source_addr_npi") &&
         r.CString(m.source_addr, field::Address, status::RINVSRCADR, "source_addr") &&
         r.U8(m.dest_addr_ton, "dest_addr_ton") && r.U8(m.dest_addr_npi, "dest_addr_npi") &&
         r.CString(m.destination_addr, field::Address, status::RINVDSTADR, "destination_addr") &&
         r.U8(m.esm_class, "esm_class");
}

bool ReadShortMessage(BodyReader& r, ShortMessage& m) {
  return ReadAddressFields(r, m) && r.U8(m.protocol_id, "protocol_id") && r.U8(m.priority_flag, "priority_flag") &&
         r.CString(m.schedule_delivery_time, field::Time, status::RINVSCHED, "schedule_delivery_time") &&
         r.CString(m.validity_period, field::Time, status::RINVEXPIRY, "validity_period") &&
         r.U8(m.registered_delivery, "registered_delivery") &&
         r.U8(m.replace_if_present_flag, "replace_if_present_flag") && r.U8(m.data_coding, "data_coding") &&
         r.U8(m.sm_default_msg_id, "sm_default_msg_id") && r.ShortMessageText(m.short_message) && r.Tlvs(m.tlvs);
}

bool ReadDataSm(BodyReader& r, ShortMessage& m) {
  m.protocol_id = 0;
  m.priority_flag = 0;
  m.schedule_delivery_time.clear();
  m.validity_period.clear();
  m.replace_if_present_flag = 0;
  m.sm_default_msg_id = 0;
  m.short_message.clear();
  return ReadAddressFields(r, m) && r.U8(m.registered_delivery, "registered_delivery") &&
         r.U8(m.data_coding, "data_coding") && r.Tlvs(m.tlvs);
}

// bytes holds exactly one PDU whose command_length has been checked.
DecodeStatus DecodeWhole(std::string_view bytes, Pdu& pdu, DecodeError& error) {
  pdu.command_id = ReadU32(bytes.data() + 4);
  pdu.command_status = ReadU32(bytes.data() + 8);
  pdu.sequence_number = ReadU32(bytes.data() + 12);
  const std::string_view body = bytes.substr(kHeaderSize);
  BodyReader r(body, pdu.command_id);
  // A response that reports an error may come without its body.
  const bool bareErrorResponse =
      body.empty() && (pdu.command_id & cmd::RespBit) != 0 && pdu.command_status != status::ROK;

  bool ok = true;
  switch (pdu.command_id) {
    case cmd::BindReceiver:
    case cmd::BindTransmitter:
    case cmd::BindTransceiver:
      ok = ReadBind(r, Reuse<Bind>(pdu.body));
      break;
    case cmd::BindReceiverResp:
    case cmd::BindTransmitterResp:
    case cmd::BindTransceiverResp: {
      auto& b = Reuse<BindResp>(pdu.body);
      if (bareErrorResponse) {
        b.system_id.clear();
        b.tlvs.items.clear();
      } else {
        ok = r.CString(b.system_id, field::SystemId, status::RINVSYSID, "system_id") && r.Tlvs(b.tlvs);
      }
      break;
    }
    case cmd::SubmitSm:
    case cmd::DeliverSm:
      ok = ReadShortMessage(r, Reuse<ShortMessage>(pdu.body));
      break;
    case cmd::DataSm:
      ok = ReadDataSm(r, Reuse<ShortMessage>(pdu.body));
      break;
    case cmd::SubmitSmResp:
    case cmd::DeliverSmResp:
    case cmd::DataSmResp: {
      auto& s = Reuse<SmResp>(pdu.body);
      // An ESME's message_id is always empty, and some leave it out entirely.
      if (bareErrorResponse || (body.empty() && pdu.command_id != cmd::SubmitSmResp)) {
        s.message_id.clear();
        s.tlvs.items.clear();
      } else {
        ok = r.CString(s.message_id, field::MessageId, status::RINVMSGID, "message_id");
        // What follows the id was ignored before SMPP 5.0 gave responses TLVs: bytes that are no
        // TLVs still leave the answer readable.
        if (ok && !r.Tlvs(s.tlvs)) s.tlvs.items.clear();
      }
      break;
    }
    default:
      // enquire_link, unbind, generic_nack and commands we do not know: header only.
      if (!std::holds_alternative<Empty>(pdu.body)) pdu.body = Empty{};
      break;
  }
  if (ok) return DecodeStatus::Ok;
  error.command_id = pdu.command_id;
  error.sequence_number = pdu.sequence_number;
  error.command_status = r.status();
  error.what = r.what();
  return DecodeStatus::BadBody;
}

// Checks the command_length at the front of bytes (at least 4 octets).
bool LengthOk(std::string_view bytes, std::uint32_t max, DecodeError& error) {
  const std::uint32_t length = ReadU32(bytes.data());
  if (length >= kHeaderSize && length <= max) return true;
  error.command_id = bytes.size() >= 8 ? ReadU32(bytes.data() + 4) : 0;
  error.sequence_number = bytes.size() >= 16 ? ReadU32(bytes.data() + 12) : 0;
  error.command_status = status::RINVCMDLEN;
  error.what = "command_length " + std::to_string(length) +
               (length < kHeaderSize ? " below the header size of 16" : " above the limit of " + std::to_string(max));
  return false;
}

}  // namespace

Decoder::Decoder(std::uint32_t maxPduSize) : max_(maxPduSize) {}

void Decoder::Feed(const char* data, std::size_t size) {
  // After a bad command_length nothing that follows can be framed: keep nothing more.
  if (size == 0 || broken_) return;
  Keep();
  // Consumed bytes are dropped only when they are all gone or make up most of the buffer, so
  // a burst of small PDUs costs one move, not one per PDU.
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ >= 4096 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(data, size);
}

void Decoder::FeedInPlace(std::string_view data) {
  if (data.empty() || broken_) return;
  Keep();
  view_ = data;
}

void Decoder::Keep() {
  if (view_.empty()) {
    // Nothing left: memory that a burst made the buffer take goes back.
    if (start_ == buffer_.size() && buffer_.capacity() > 16 * 1024) {
      std::string().swap(buffer_);
      start_ = 0;
    }
    return;
  }
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  buffer_.append(view_);
  view_ = {};
}

void Decoder::TopUp() {
  while (!view_.empty()) {
    const std::size_t held = buffer_.size() - start_;
    std::size_t need = 0;
    if (held < 4) {
      need = 4 - held;
    } else {
      const std::uint32_t length = ReadU32(buffer_.data() + start_);
      if (length >= kHeaderSize && length <= max_ && length > held) need = length - held;
    }
    if (need == 0) return;
    const std::size_t take = std::min(need, view_.size());
    buffer_.append(view_.data(), take);
    view_.remove_prefix(take);
  }
}

DecodeStatus Decoder::Next(Pdu& pdu, DecodeError& error) {
  // An incomplete PDU kept from before is completed from what was fed in place, then the rest
  // is decoded where it lies.
  const bool kept = start_ < buffer_.size();
  if (kept) TopUp();
  const std::string_view avail = kept ? std::string_view(buffer_).substr(start_) : view_;
  if (avail.size() < 4) return DecodeStatus::NeedMore;
  // Once broken, the bad header stays at the front, so every call reports the same error.
  if (!LengthOk(avail, max_, error)) {
    broken_ = true;
    return DecodeStatus::BadLength;
  }
  const std::uint32_t length = ReadU32(avail.data());
  if (avail.size() < length) return DecodeStatus::NeedMore;
  if (kept) {
    start_ += length;
  } else {
    view_.remove_prefix(length);
  }
  const std::uint32_t id = ReadU32(avail.data() + 4);
  const bool message = id == cmd::SubmitSm || id == cmd::DeliverSm || id == cmd::DataSm;
  if (auto* held = std::get_if<ShortMessage>(&pdu.body)) {
    if (!message) spare_ = std::move(*held);
  } else if (message) {
    pdu.body = std::move(spare_);
  }
  return DecodeWhole(avail.substr(0, length), pdu, error);
}

std::size_t Decoder::Buffered() const { return buffer_.size() - start_ + view_.size(); }

DecodeStatus DecodeOne(std::string_view bytes, Pdu& pdu, DecodeError& error) {
  if (bytes.size() < 4) return DecodeStatus::NeedMore;
  if (!LengthOk(bytes, kDefaultMaxPduSize, error)) return DecodeStatus::BadLength;
  const std::uint32_t length = ReadU32(bytes.data());
  if (bytes.size() < length) return DecodeStatus::NeedMore;
  return DecodeWhole(bytes.substr(0, length), pdu, error);
}

}  // namespace tavro::smpp
