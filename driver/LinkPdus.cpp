// What each PDU from the SMSC means for the link, and the link's own requests: bind,
// enquire_link and the timeouts of all of them.
#include "driver/Link.h"
#include "driver/UnitText.h"

namespace tavro::driver {
namespace {

constexpr std::uint32_t kAlertNotification = 0x00000102;

}  // namespace

// Track records the request and hands out the sequence number the PDU has to carry, so it runs
// before Write. HandleResponse and HandleNack find the request again by that number.
void Link::Submit(smpp::Pdu& pdu, const Request& request, Clock::time_point now) {
  pdu.sequence_number = window_.Track(request, now);
  Write(pdu);
}

void Link::SendBind(const Login& login) {
  smpp::Bind bind;
  bind.system_id = login.user;
  bind.password = login.password;
  bind.system_type = config_.system_type;
  bind.interface_version = config_.interface_version;
  // A transmitter receives nothing, so the addresses it would serve mean nothing for it.
  if (setup_.role != BindRole::Transmitter) bind.address_range = config_.address_range;
  const std::uint32_t seq = window_.Track(Request{RequestKind::Bind}, Clock::now());
  Write(smpp::MakeBind(BindCommand(), seq, std::move(bind)));
}

void Link::SendEnquireLink(Clock::time_point now) {
  Write(smpp::MakeEnquireLink(window_.Track(Request{RequestKind::EnquireLink}, now)));
}

// Ends a request whose time ran out. Each kind has its own ending, because a lost submit concerns
// one message while a silent bind or enquire_link concerns the whole link.
void Link::OnExpired(const Request& request) {
  switch (request.kind) {
    case RequestKind::Submit:
      handler_.OnSubmitFailed(*this, request,
                              "no answer from the message engine within " + DurationText(config_.response_timeout));
      // An unanswered submit may mean a dead link: find out now rather than after the idle time.
      if (Writable() && !window_.EnquireOutstanding()) SendEnquireLink(Clock::now());
      break;
    case RequestKind::Bind:
      handler_.OnNoResponse(*this, BindName());
      break;
    case RequestKind::EnquireLink:
      handler_.OnNoResponse(*this, "enquire_link");
      break;
    case RequestKind::Unbind:
      // Silence ends an unbind just as an answer does: HandleResponse calls OnUnbound for it too.
      handler_.OnUnbound(*this);
      break;
  }
}

void Link::HandlePdu(const smpp::Pdu& pdu) {
  switch (pdu.command_id) {
    case smpp::cmd::BindTransceiverResp:
    case smpp::cmd::BindTransmitterResp:
    case smpp::cmd::BindReceiverResp:
    case smpp::cmd::SubmitSmResp:
    case smpp::cmd::EnquireLinkResp:
    case smpp::cmd::UnbindResp:
      HandleResponse(pdu);
      return;
    case smpp::cmd::GenericNack:
      HandleNack(pdu);
      return;
    case smpp::cmd::DeliverSm:
    case smpp::cmd::DataSm:  // some SMSCs deliver messages and receipts this way
      // No response is written here. The answer may have to wait until the component has taken the
      // notification, so it is left to the handler.
      handler_.OnDeliver(*this, pdu);
      return;
    case smpp::cmd::EnquireLink:
      Write(smpp::MakeResponse(pdu, smpp::status::ROK));
      return;
    case smpp::cmd::Unbind:
      HandlePeerUnbind(pdu);
      return;
    case kAlertNotification:
      return;  // has no response, and tells a transceiver nothing it needs
    default:
      break;
  }
  // A response must not be answered, so the two kinds of unserved PDU part here. For example
  // query_sm_resp (0x80000003) has the response bit and is only reported, while query_sm
  // (0x00000003) goes on to the generic_nack.
  if ((pdu.command_id & smpp::cmd::RespBit) != 0) {
    handler_.OnProtocol("The message engine sent " + smpp::CommandName(pdu.command_id) +
                        ", which answers nothing this client asked; it was ignored");
    return;
  }
  // Requests a client does not serve (submit_sm, binds, unknown commands).
  Write(smpp::MakeGenericNack(pdu.sequence_number, smpp::status::RINVCMDID));
  handler_.OnProtocol("The message engine sent " + smpp::CommandName(pdu.command_id) +
                      ", which a client does not accept; it was answered with generic_nack");
}

void Link::HandleResponse(const smpp::Pdu& pdu) {
  Request request;
  // Only Taken fills request and goes on. A late answer is dropped without a word; the other two
  // are reported, and the link's state stays as it was.
  switch (window_.Take(pdu.command_id, pdu.sequence_number, request)) {
    case RequestWindow::Answer::Taken:
      break;
    case RequestWindow::Answer::Late:
      return;
    case RequestWindow::Answer::Unknown:
      handler_.OnProtocol("The message engine sent " + smpp::CommandName(pdu.command_id) + " with sequence number " +
                          std::to_string(pdu.sequence_number) + ", which answers no request; it was ignored");
      return;
    case RequestWindow::Answer::Mismatch:
      handler_.OnProtocol("The message engine answered request " + std::to_string(pdu.sequence_number) + " with " +
                          smpp::CommandName(pdu.command_id) + ", which does not fit it; it was ignored");
      return;
  }
  switch (request.kind) {
    case RequestKind::Bind:
      // A bind answer counts only while the link is still binding; in another state it is dropped
      // without telling the handler.
      if (state_ != State::Binding) break;
      // On success the link is Bound before OnBindResp runs, so the handler may already treat it
      // as such. On a refusal the state is left alone and the handler reads the status from the
      // PDU.
      if (pdu.command_status == smpp::status::ROK) {
        attempt_ = 0;
        lastRead_ = Clock::now();
        Enter(State::Bound);
      }
      handler_.OnBindResp(*this, pdu);
      break;
    case RequestKind::Submit:
      // Accepted and refused submits both go this way; the handler tells them apart by the PDU's
      // status.
      handler_.OnSubmitResp(*this, pdu, request);
      break;
    case RequestKind::EnquireLink:
      // The status is not looked at: whatever it says, the peer has answered.
      ArmNext();
      break;
    case RequestKind::Unbind:
      handler_.OnUnbound(*this);
      break;
  }
}

void Link::HandleNack(const smpp::Pdu& pdu) {
  const std::string what = "generic_nack (" + smpp::StatusText(pdu.command_status) + ")";
  Request request;
  // A generic_nack names no command, so the kind of request comes from the window alone. Here a
  // late one is reported as well, unlike in HandleResponse.
  if (window_.Take(pdu.command_id, pdu.sequence_number, request) != RequestWindow::Answer::Taken) {
    handler_.OnProtocol("The message engine sent " + what + " for no request of this client");
    return;
  }
  switch (request.kind) {
    case RequestKind::Submit:
      handler_.OnProtocol("The message engine answered submit_sm with " + what);
      break;
    case RequestKind::Bind:
      handler_.OnProtocol(std::string("The message engine answered ") + BindName() + " with " + what +
                          ". Trying again.");
      break;
    case RequestKind::EnquireLink:
      // An answer all the same: the link is alive.
      handler_.OnProtocol("The message engine answered enquire_link with " + what);
      break;
    case RequestKind::Unbind:
      break;
  }
  // The request has left the window and can no longer expire, so it has to be ended here. Of the
  // two reasons, only the one for its kind is used.
  EndWithoutResult(request, "the message engine could not read it: " + smpp::StatusText(pdu.command_status),
                   "the message engine refused the login");
}

void Link::HandleBadPdu(const smpp::DecodeError& error) {
  const std::string name = smpp::CommandName(error.command_id);
  // The header was readable enough to give a command and a sequence number, so a malformed request
  // can be refused by name. A malformed response gets no PDU back.
  if ((error.command_id & smpp::cmd::RespBit) == 0) {
    Write(smpp::MakeGenericNack(error.sequence_number, error.command_status));
    handler_.OnProtocol("The message engine sent a malformed " + name + " (" + error.what +
                        "); it was answered with generic_nack");
    return;
  }
  handler_.OnProtocol("The message engine sent a malformed " + name + " (" + error.what + ")");
  // The generic_nack test comes first so that Take is not called for it: the request it may have
  // meant stays tracked. Another response takes its request out, and that request must then be
  // ended below.
  Request request;
  if (error.command_id == smpp::cmd::GenericNack ||
      window_.Take(error.command_id, error.sequence_number, request) != RequestWindow::Answer::Taken) {
    return;
  }
  const std::string unreadable = "the message engine's answer could not be read";
  EndWithoutResult(request, unreadable, unreadable);
}

// The common end of requests that were answered without a usable result. Callers have already
// taken the request from the window. A submit or bind fails, while an enquire_link or unbind has
// served its purpose even so.
void Link::EndWithoutResult(const Request& request, const std::string& submitReason, const std::string& bindReason) {
  switch (request.kind) {
    case RequestKind::Submit:
      handler_.OnSubmitFailed(*this, request, submitReason);
      break;
    case RequestKind::Bind:
      handler_.OnBindUnusable(*this, bindReason);
      break;
    case RequestKind::EnquireLink:
      ArmNext();
      break;
    case RequestKind::Unbind:
      handler_.OnUnbound(*this);
      break;
  }
}

// The response is queued first in every state; what follows depends on how far the link had come.
void Link::HandlePeerUnbind(const smpp::Pdu& pdu) {
  Write(smpp::MakeResponse(pdu, smpp::status::ROK));
  switch (state_) {
    case State::Bound:
      handler_.OnPeerUnbind(*this);
      // Let unbind_resp reach the SMSC before the socket closes.
      Enter(State::Draining, Clock::now() + config_.unbind_timeout);
      StartWrite();
      // Both tests are needed: pending_ can be empty while the last write is still under way, and
      // the link is not drained until that ends.
      if (conn_ && !conn_->writing && pending_.empty()) handler_.OnDrained(*this);  // it went out at once
      break;
    case State::Unbinding:
      // Both sides want to part, so the link does not wait for the answer to its own unbind.
      StartWrite();
      handler_.OnUnbound(*this);
      break;
    default:
      // In the remaining states, Binding among them, the peer's unbind counts as a failed attempt.
      handler_.OnAttemptFailed(*this, "the connection failed");
      break;
  }
}

}  // namespace tavro::driver
