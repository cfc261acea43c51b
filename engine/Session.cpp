// A session's life (its start, deadlines and end) and what each PDU its link reads is for.
#include "engine/Session.h"

namespace tavro::engine {

Session::Session(ByteStream stream, Router& router, const Options& options, EventLog& log, Stats& stats, Clock& clock)
    : link_(std::move(stream), *this, clock),
      router_(router),
      options_(options),
      log_(log),
      stats_(stats),
      clock_(clock),
      faults_(options.faults),
      deadline_(link_.Executor(), clock),
      bindDelay_(link_.Executor(), clock) {}

void Session::Start(std::uint64_t id) {
  id_ = id;
  prefix_ = "session " + std::to_string(id) + ": ";
  Event(link_.Peer().empty() ? std::string("connected") : "connected from " + link_.Peer());
  // The TLS handshake counts towards the bind timeout.
  if (options_.bindTimeout.count() > 0) ArmDeadline(clock_.Now() + options_.bindTimeout);
  link_.Start(shared_from_this());
}

// After the TLS handshake (at once for plain TCP): the faults that act on a new link, then reading.
void Session::OnLinkReady() {
  if (link_.Tls()) Event("TLS handshake done: " + link_.TlsDescription());
  const auto& f = options_.faults;
  if (f.dropAfter && *f.dropAfter == 0) {
    Event("fault: dropping the link (--drop-after 0)");
    Stop("fault --drop-after 0");
    return;
  }
  if (f.stopAnsweringAfter && *f.stopAnsweringAfter == 0) {
    muted_ = true;
    Event("fault: answering nothing (--stop-answering-after 0)");
  }
  link_.StartReading();
}

void Session::Event(const std::string& text) { log_.Event(prefix_ + text); }

void Session::Repeated(Repeat kind, const std::string& text) { log_.Repeated(kind, prefix_ + text); }

void Session::ArmDeadline(Clock::TimePoint at) {
  deadline_.ExpiresAt(at);
  deadline_.AsyncWait([self = shared_from_this()](const std::error_code& ec) {
    if (!ec) self->OnDeadline();
  });
}

void Session::OnDeadline() {
  if (stopped_ || link_.Closing()) return;
  if (bind_ == BindKind::None) {
    link_.CloseAfterFlush("no bind within " + std::to_string(options_.bindTimeout.count()) + " ms");
    return;
  }
  // Reads only note their time; the deadline moves on lazily, here.
  const auto idleUntil = link_.LastRead() + options_.idleTimeout;
  if (clock_.Now() < idleUntil) {
    ArmDeadline(idleUntil);
    return;
  }
  link_.CloseAfterFlush("idle for " + std::to_string(options_.idleTimeout.count()) + " ms");
}

bool Session::CanReceive() const {
  return !stopped_ && !link_.Closing() && !muted_ && (bind_ == BindKind::Receiver || bind_ == BindKind::Transceiver);
}

void Session::Stop(const std::string& reason) {
  if (stopped_) return;
  stopped_ = true;
  Event("closed (" + reason + ")");
  deadline_.Cancel();
  bindDelay_.Cancel();
  link_.Close();
  router_.Leave(*this, std::move(backlog_));
  backlog_.clear();
  backlogBytes_ = 0;
  if (account_) {
    // What its client never answered is not sent again.
    GaveUp(window_.Clear());
    router_.Release(*account_, parkedBytes_);
  }
  parked_.clear();
  parkedBytes_ = 0;
}

// ---- what the link reads

void Session::OnBadLength(const smpp::DecodeError& error) {
  Event("malformed PDU: " + Printable(error.what) + "; closing the link");
  if (!muted_) link_.Send(smpp::MakeGenericNack(error.sequence_number, smpp::status::RINVCMDLEN));
  link_.CloseAfterFlush("invalid command_length");
}

void Session::OnMalformedPdu(const smpp::DecodeError& error) {
  ++pdus_;
  if (!muted_) {
    Repeated(Repeat::MalformedPdu, "malformed " + smpp::CommandName(error.command_id) + ": " + Printable(error.what));
    link_.Send(smpp::MakeGenericNack(error.sequence_number, error.command_status));
  }
  AfterPdu();
}

void Session::OnPdu(smpp::Pdu& pdu) {
  ++pdus_;
  if (!muted_) Handle(pdu);
  AfterPdu();
}

void Session::AfterPdu() {
  if (stopped_ || link_.Closing()) return;
  const auto& f = options_.faults;
  if (f.dropAfter && pdus_ >= *f.dropAfter) {
    Event("fault: dropping the link after " + std::to_string(pdus_) + " PDUs (--drop-after)");
    link_.CloseAfterFlush("fault --drop-after " + std::to_string(*f.dropAfter));
    return;
  }
  if (!muted_ && f.stopAnsweringAfter && pdus_ >= *f.stopAnsweringAfter) {
    muted_ = true;
    Event("fault: answering nothing more after " + std::to_string(pdus_) + " PDUs (--stop-answering-after)");
  }
}

void Session::Handle(smpp::Pdu& pdu) {
  switch (pdu.command_id) {
    case smpp::cmd::BindTransmitter:
    case smpp::cmd::BindReceiver:
    case smpp::cmd::BindTransceiver:
      HandleBind(pdu);
      return;
    case smpp::cmd::SubmitSm:
      HandleSubmit(pdu);
      return;
    case smpp::cmd::DeliverSmResp:
      HandleDeliverResp(pdu);
      return;
    case smpp::cmd::EnquireLink:
      link_.Send(smpp::MakeResponse(pdu, smpp::status::ROK));
      return;
    case smpp::cmd::Unbind:
      link_.Send(smpp::MakeResponse(pdu, smpp::status::ROK));
      Event("unbind");
      link_.CloseAfterFlush("unbind");
      return;
    case smpp::cmd::GenericNack:
      Repeated(Repeat::ClientNack, "generic_nack from the client for seq " + std::to_string(pdu.sequence_number) +
                                       ": " + smpp::StatusText(pdu.command_status));
      if (const Delivery* delivery = window_.Answer(pdu.sequence_number)) router_.Finished(*account_, *delivery);
      PumpBacklog();
      return;
    case smpp::cmd::EnquireLinkResp:
    case smpp::cmd::UnbindResp:
      return;
    default:
      break;
  }
  if (pdu.command_id & smpp::cmd::RespBit) {
    // A response to nothing we sent: nothing to answer.
    Repeated(Repeat::UnexpectedPdu,
             "ignored unexpected " + smpp::CommandName(pdu.command_id) + " seq " + std::to_string(pdu.sequence_number));
    return;
  }
  Repeated(Repeat::UnsupportedPdu,
           "unsupported " + smpp::CommandName(pdu.command_id) + ": generic_nack ESME_RINVCMDID");
  link_.Send(smpp::MakeGenericNack(pdu.sequence_number, smpp::status::RINVCMDID));
}

}  // namespace tavro::engine
