// Convenience constructors for the PDUs the driver and the engine send.
#include "smpp/Pdu.h"

namespace tavro::smpp {

// Builds complete PDUs by value, pairing a command id with the body type that goes with it and
// moving strings and bodies in. Requests carry status 0; responses take the caller's status and
// repeat the request's sequence number, which is how the peer matches them.
Pdu MakeBind(std::uint32_t bindCommand, std::uint32_t seq, Bind bind) {
  return Pdu{bindCommand, 0, seq, std::move(bind)};
}

Pdu MakeResponse(const Pdu& request, std::uint32_t commandStatus) {
  // Setting the top bit turns a request id into its response id: 0x00000004 becomes 0x80000004.
  // The Empty body stays for unbind and enquire_link.
  Pdu resp{request.command_id | cmd::RespBit, commandStatus, request.sequence_number, Empty{}};
  switch (request.command_id) {
    case cmd::BindReceiver:
    case cmd::BindTransmitter:
    case cmd::BindTransceiver:
      resp.body = BindResp{};
      break;
    case cmd::SubmitSm:
    case cmd::DeliverSm:
    case cmd::DataSm:
      resp.body = SmResp{};
      break;
    case cmd::Unbind:
    case cmd::EnquireLink:
      break;
    default:
      return MakeGenericNack(request.sequence_number, commandStatus);
  }
  return resp;
}

Pdu MakeSubmitResp(std::uint32_t seq, std::uint32_t commandStatus, std::string messageId) {
  return Pdu{cmd::SubmitSmResp, commandStatus, seq, SmResp{std::move(messageId)}};
}

Pdu MakeGenericNack(std::uint32_t seq, std::uint32_t commandStatus) {
  return Pdu{cmd::GenericNack, commandStatus, seq, Empty{}};
}

Pdu MakeEnquireLink(std::uint32_t seq) { return Pdu{cmd::EnquireLink, 0, seq, Empty{}}; }

Pdu MakeUnbind(std::uint32_t seq) { return Pdu{cmd::Unbind, 0, seq, Empty{}}; }

}  // namespace tavro::smpp
