// A session's binds: the accounts' check, the growing delay that answers a refused login, and
// the hostile modes that act right after a bind.
#include <algorithm>
#include <random>

#include "engine/Session.h"

namespace tavro::engine {
namespace {

constexpr const char* kSystemId = "tavro-engine";

const char* BindName(std::uint32_t command) {
  switch (command) {
    case smpp::cmd::BindTransmitter:
      return "bind_transmitter";
    case smpp::cmd::BindReceiver:
      return "bind_receiver";
    default:
      return "bind_transceiver";
  }
}

}  // namespace

void Session::HandleBind(const smpp::Pdu& pdu) {
  const auto* bind = std::get_if<smpp::Bind>(&pdu.body);
  if (!bind) {
    link_.Send(smpp::MakeGenericNack(pdu.sequence_number, smpp::status::RSYSERR));
    return;
  }
  const auto& accounts = router_.AccountList();
  std::uint32_t status = smpp::status::ROK;
  if (bind_ != BindKind::None) {
    status = smpp::status::RALYBND;
  } else if (options_.faults.refuseBinds) {
    status = smpp::status::RBINDFAIL;
  } else {
    switch (accounts.Authenticate(bind->system_id, bind->password)) {
      case Accounts::Check::Ok:
        break;
      case Accounts::Check::UnknownSystemId:
        status = smpp::status::RINVSYSID;
        break;
      case Accounts::Check::WrongPassword:
        status = smpp::status::RINVPASWD;
        break;
    }
  }

  smpp::Pdu resp = smpp::MakeResponse(pdu, status);
  if (status == smpp::status::ROK) {
    if (auto* body = std::get_if<smpp::BindResp>(&resp.body)) {
      body->system_id = kSystemId;
      body->tlvs.SetU8(smpp::tag::ScInterfaceVersion, 0x34);
    }
  }
  std::string line = std::string(BindName(pdu.command_id)) + " as \"" + Printable(bind->system_id) + "\": ";
  if (status == smpp::status::RINVPASWD || status == smpp::status::RINVSYSID) {
    Repeated(Repeat::BindRefused, line + "refused, " + smpp::StatusText(status));
    RefuseBindLater(resp);
    return;
  }
  link_.Send(resp);
  if (status != smpp::status::ROK) {
    Repeated(Repeat::BindRefused,
             line + "refused, " + smpp::StatusText(status) +
                 (options_.faults.refuseBinds && status == smpp::status::RBINDFAIL ? " (fault --refuse-binds)" : ""));
    return;
  }
  Event(line + "ok");
  bind_ = pdu.command_id == smpp::cmd::BindTransmitter ? BindKind::Transmitter
          : pdu.command_id == smpp::cmd::BindReceiver  ? BindKind::Receiver
                                                       : BindKind::Transceiver;
  account_ = accounts.IndexOf(bind->system_id);
  ++stats_.binds;
  link_.ReadInLargeChunks();
  if (options_.idleTimeout.count() > 0) ArmDeadline(link_.LastRead() + options_.idleTimeout);
  else deadline_.Cancel();
  AfterBind();
  router_.Bound(*this);
}

void Session::RefuseBindLater(const smpp::Pdu& resp) {
  ++failedBinds_;
  unsigned failures = failedBinds_;
  if (const auto& address = link_.PeerAddress())
    failures = std::max(failures, router_.FailedBinds().Add(*address, clock_.Now()));
  smpp::Encode(resp, heldBindAnswer_);
  link_.HoldReading(true);
  const auto delay = BindFailures::Delay(options_.bindFailDelay, failures);
  if (delay.count() == 0) {
    ReleaseBindAnswer();
    return;
  }
  bindDelay_.ExpiresAfter(delay);
  bindDelay_.AsyncWait([self = shared_from_this()](const std::error_code& ec) {
    if (!ec) self->ReleaseBindAnswer();
  });
}

void Session::ReleaseBindAnswer() {
  if (stopped_) return;
  std::string answer;
  answer.swap(heldBindAnswer_);
  link_.SendRaw(answer);
  if (failedBinds_ >= options_.maxBindFailures) {
    link_.CloseAfterFlush(std::to_string(failedBinds_) + " failed binds");
    return;
  }
  link_.HoldReading(false);
}

void Session::AfterBind() {
  switch (options_.faults.hostile) {
    case HostileMode::Unsolicited: {
      Event("fault: unsolicited submit_sm_resp and bind_transceiver_resp (--hostile unsolicited)");
      link_.Send(smpp::MakeSubmitResp(0x7FFFFFF0, smpp::status::ROK, "0"));
      smpp::Pdu bindResp{smpp::cmd::BindTransceiverResp, smpp::status::ROK, 0x7FFFFFF1, smpp::BindResp{kSystemId, {}}};
      link_.Send(bindResp);
      break;
    }
    case HostileMode::Garbage: {
      Event("fault: writing random bytes (--hostile garbage)");
      std::random_device seed;
      std::mt19937 random(seed());
      std::string bytes(256, '\0');
      for (auto& b : bytes) b = static_cast<char>(random() & 0xFF);
      // A first octet of 0x80 or more makes the "length" above 2 GiB: no reader can take it for a PDU.
      bytes[0] = static_cast<char>(bytes[0] | 0x80);
      link_.SendRaw(bytes);
      break;
    }
    default:
      break;
  }
}

}  // namespace tavro::engine
