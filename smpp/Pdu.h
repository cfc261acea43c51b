// SMPP 3.4 PDUs as plain types. Encoding and decoding live in Codec.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavro::smpp {

namespace cmd {
inline constexpr std::uint32_t GenericNack = 0x80000000;
inline constexpr std::uint32_t BindReceiver = 0x00000001;
inline constexpr std::uint32_t BindReceiverResp = 0x80000001;
inline constexpr std::uint32_t BindTransmitter = 0x00000002;
inline constexpr std::uint32_t BindTransmitterResp = 0x80000002;
inline constexpr std::uint32_t SubmitSm = 0x00000004;
inline constexpr std::uint32_t SubmitSmResp = 0x80000004;
inline constexpr std::uint32_t DeliverSm = 0x00000005;
inline constexpr std::uint32_t DeliverSmResp = 0x80000005;
inline constexpr std::uint32_t Unbind = 0x00000006;
inline constexpr std::uint32_t UnbindResp = 0x80000006;
inline constexpr std::uint32_t BindTransceiver = 0x00000009;
inline constexpr std::uint32_t BindTransceiverResp = 0x80000009;
inline constexpr std::uint32_t EnquireLink = 0x00000015;
inline constexpr std::uint32_t EnquireLinkResp = 0x80000015;
inline constexpr std::uint32_t DataSm = 0x00000103;
inline constexpr std::uint32_t DataSmResp = 0x80000103;
inline constexpr std::uint32_t RespBit = 0x80000000;
}  // namespace cmd

namespace status {
inline constexpr std::uint32_t ROK = 0x00;
inline constexpr std::uint32_t RINVMSGLEN = 0x01;
inline constexpr std::uint32_t RINVCMDLEN = 0x02;
inline constexpr std::uint32_t RINVCMDID = 0x03;
inline constexpr std::uint32_t RINVBNDSTS = 0x04;
inline constexpr std::uint32_t RALYBND = 0x05;
inline constexpr std::uint32_t RSYSERR = 0x08;
inline constexpr std::uint32_t RINVSRCADR = 0x0A;
inline constexpr std::uint32_t RINVDSTADR = 0x0B;
inline constexpr std::uint32_t RBINDFAIL = 0x0D;
inline constexpr std::uint32_t RINVPASWD = 0x0E;
inline constexpr std::uint32_t RINVSYSID = 0x0F;
inline constexpr std::uint32_t RMSGQFUL = 0x14;
inline constexpr std::uint32_t RSUBMITFAIL = 0x45;
inline constexpr std::uint32_t RTHROTTLED = 0x58;
inline constexpr std::uint32_t RINVSCHED = 0x61;
inline constexpr std::uint32_t RINVEXPIRY = 0x62;
inline constexpr std::uint32_t RINVPRTFLG = 0x06;
inline constexpr std::uint32_t RINVREGDLVFLG = 0x07;
inline constexpr std::uint32_t RINVMSGID = 0x0C;
inline constexpr std::uint32_t RINVSERTYP = 0x15;
inline constexpr std::uint32_t RINVESMCLASS = 0x43;
inline constexpr std::uint32_t RINVSYSTYP = 0x53;
inline constexpr std::uint32_t RXTAPPN = 0x64;  // the ESME cannot take it now: the SMSC retries later
inline constexpr std::uint32_t RINVOPTPARSTREAM = 0xC0;
inline constexpr std::uint32_t RINVPARLEN = 0xC2;
inline constexpr std::uint32_t RINVDCS = 0x104;  // a data_coding without meaning (from SMPP 5.0)
inline constexpr std::uint32_t RUNKNOWNERR = 0xFF;
}  // namespace status

// Largest size of each C-octet string field, its NUL included. The encoder cuts longer values
// to fit; the decoder refuses them.
namespace field {
inline constexpr std::size_t SystemId = 16;
inline constexpr std::size_t Password = 9;
inline constexpr std::size_t SystemType = 13;
inline constexpr std::size_t AddressRange = 41;
inline constexpr std::size_t ServiceType = 6;
inline constexpr std::size_t Address = 21;
inline constexpr std::size_t Time = 17;
inline constexpr std::size_t MessageId = 65;
inline constexpr std::size_t ShortMessage = 254;  // octets, no NUL
}  // namespace field

// "ESME_RTHROTTLED (0x58): throttling error" style text for logs and refusals.
std::string StatusText(std::uint32_t commandStatus);
// "submit_sm", "bind_transceiver_resp", ..., or "command 0x..." for others.
std::string CommandName(std::uint32_t commandId);

namespace tag {
inline constexpr std::uint16_t ReceiptedMessageId = 0x001E;
inline constexpr std::uint16_t SarMsgRefNum = 0x020C;
inline constexpr std::uint16_t SarTotalSegments = 0x020E;
inline constexpr std::uint16_t SarSegmentSeqnum = 0x020F;
inline constexpr std::uint16_t ScInterfaceVersion = 0x0210;
inline constexpr std::uint16_t NetworkErrorCode = 0x0423;
inline constexpr std::uint16_t MessagePayload = 0x0424;
inline constexpr std::uint16_t MessageState = 0x0427;
inline constexpr std::uint16_t CongestionState = 0x0428;  // SMPP 5.0: the SMSC's load, 0 to 100
}  // namespace tag

namespace esm {
inline constexpr std::uint8_t UdhIndicator = 0x40;
inline constexpr std::uint8_t TypeMask = 0x3C;
inline constexpr std::uint8_t DeliveryReceipt = 0x04;
inline constexpr std::uint8_t IntermediateNotification = 0x20;
}  // namespace esm

namespace coding {
inline constexpr std::uint8_t SmscDefault = 0;  // GSM 03.38, one septet per octet
inline constexpr std::uint8_t Ia5 = 1;
inline constexpr std::uint8_t Latin1 = 3;
inline constexpr std::uint8_t Ucs2 = 8;
}  // namespace coding

struct Tlv {
  std::uint16_t tag = 0;
  std::string value;
  bool operator==(const Tlv&) const = default;
};

// Optional parameters in wire order; unknown tags are kept.
struct TlvList {
  std::vector<Tlv> items;
  const Tlv* Find(std::uint16_t tag) const;
  void Set(std::uint16_t tag, std::string value);
  void SetU8(std::uint16_t tag, std::uint8_t value);
  void SetU16(std::uint16_t tag, std::uint16_t value);
  std::optional<std::uint8_t> U8(std::uint16_t tag) const;
  std::optional<std::uint16_t> U16(std::uint16_t tag) const;
  // A C-octet string TLV (receipted_message_id) without its NUL.
  std::optional<std::string> CString(std::uint16_t tag) const;
  bool operator==(const TlvList&) const = default;
};

// bind_transmitter, bind_receiver, bind_transceiver.
struct Bind {
  std::string system_id;
  std::string password;
  std::string system_type;
  std::uint8_t interface_version = 0x34;
  std::uint8_t addr_ton = 0;
  std::uint8_t addr_npi = 0;
  std::string address_range;
  bool operator==(const Bind&) const = default;
};

struct BindResp {
  std::string system_id;
  TlvList tlvs;
  bool operator==(const BindResp&) const = default;
};

// The body shared by submit_sm and deliver_sm. data_sm carries it too: only its own fields
// (the addresses, esm_class, registered_delivery, data_coding and the TLVs, the text in
// message_payload) go on the wire, the others stay at their defaults.
struct ShortMessage {
  std::string service_type;
  std::uint8_t source_addr_ton = 0;
  std::uint8_t source_addr_npi = 0;
  std::string source_addr;
  std::uint8_t dest_addr_ton = 0;
  std::uint8_t dest_addr_npi = 0;
  std::string destination_addr;
  std::uint8_t esm_class = 0;
  std::uint8_t protocol_id = 0;
  std::uint8_t priority_flag = 0;
  std::string schedule_delivery_time;
  std::string validity_period;
  std::uint8_t registered_delivery = 0;
  std::uint8_t replace_if_present_flag = 0;
  std::uint8_t data_coding = 0;
  std::uint8_t sm_default_msg_id = 0;
  std::string short_message;  // 0..254 octets; sm_length is its size
  TlvList tlvs;
  bool operator==(const ShortMessage&) const = default;
};

// submit_sm_resp, deliver_sm_resp, data_sm_resp (message_id empty for the latter two when an
// ESME answers).
struct SmResp {
  std::string message_id;
  TlvList tlvs = {};  // SMPP 5.0 adds some (congestion_state); a body that does not read as TLVs has none
  bool operator==(const SmResp&) const = default;
};

// enquire_link, unbind, their responses, generic_nack, and any command we do not know:
// header only (an unknown command's body is skipped).
struct Empty {
  bool operator==(const Empty&) const = default;
};

using Body = std::variant<Empty, Bind, BindResp, ShortMessage, SmResp>;

struct Pdu {
  std::uint32_t command_id = 0;
  std::uint32_t command_status = 0;
  std::uint32_t sequence_number = 0;
  Body body;
  bool operator==(const Pdu&) const = default;
};

// Convenience constructors.
Pdu MakeBind(std::uint32_t bindCommand, std::uint32_t seq, Bind bind);
// The response to a request, with an empty body of the right kind; a request that has no
// response of its own (an unknown command, a response) gets a generic_nack.
Pdu MakeResponse(const Pdu& request, std::uint32_t commandStatus);
Pdu MakeSubmitResp(std::uint32_t seq, std::uint32_t commandStatus, std::string messageId);
Pdu MakeGenericNack(std::uint32_t seq, std::uint32_t commandStatus);
Pdu MakeEnquireLink(std::uint32_t seq);
Pdu MakeUnbind(std::uint32_t seq);

// Addresses: "+4912345" <-> TON 1 / NPI 1 "4912345"; an alphanumeric sender is TON 5 NPI 0;
// other digits TON 0 NPI 1 (unknown). Blanks, dashes, dots and brackets inside a number
// ("+49 (151) 123-45") are dropped; an empty number is TON 0 NPI 0.
struct Address {
  std::uint8_t ton = 0;
  std::uint8_t npi = 0;
  std::string digits;
};
Address ToWireAddress(std::string_view number);
std::string FromWireAddress(std::uint8_t ton, std::uint8_t npi, std::string_view addr);

// A short message's source and destination as addresses, and the six fields they fill.
Address SourceOf(const ShortMessage& sm);
Address DestinationOf(const ShortMessage& sm);
void SetSource(ShortMessage& sm, const Address& source);
void SetAddresses(ShortMessage& sm, const Address& source, const Address& destination);

}  // namespace tavro::smpp
