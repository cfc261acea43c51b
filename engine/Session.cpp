#include "engine/Session.h"

#include <algorithm>
#include <random>

namespace tavro::engine {
namespace {

constexpr auto kDeliverResponseTimeout = std::chrono::seconds(10);
constexpr const char* kSystemId = "tavro-engine";
// Submits held back while the session's deliveries back up. A client keeps no more than its
// window unanswered, so this is only reached by one that ignores its own window.
constexpr std::size_t kMaxParked = 65536;
// Deliveries that may wait behind a full window before the client's submits are held back.
constexpr std::size_t kMinCongestedBacklog = 1024;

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

Session::Session(ByteStream stream, Router& router, const Options& options, EventLog& log, Stats& stats)
    : link_(std::move(stream), *this),
      router_(router),
      options_(options),
      log_(log),
      stats_(stats),
      faults_(options.faults),
      deadline_(link_.Executor()),
      bindDelay_(link_.Executor()) {}

void Session::Start(std::uint64_t id) {
  id_ = id;
  prefix_ = "session " + std::to_string(id) + ": ";
  Event(link_.Peer().empty() ? std::string("connected") : "connected from " + link_.Peer());
  // The TLS handshake counts towards the bind timeout.
  if (options_.bindTimeout.count() > 0) ArmDeadline(Clock::now() + options_.bindTimeout);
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

void Session::ArmDeadline(Clock::time_point at) {
  deadline_.expires_at(at);
  deadline_.async_wait([self = shared_from_this()](const std::error_code& ec) {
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
  if (Clock::now() < idleUntil) {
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
  deadline_.cancel();
  bindDelay_.cancel();
  link_.Close();
  router_.Leave(*this, std::move(backlog_));
  backlog_.clear();
  backlogBytes_ = 0;
  window_.Clear();
  if (account_) router_.Release(*account_, parkedBytes_);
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
      window_.Answer(pdu.sequence_number);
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
  else deadline_.cancel();
  AfterBind();
  router_.Bound(*this);
}

void Session::RefuseBindLater(const smpp::Pdu& resp) {
  ++failedBinds_;
  unsigned failures = failedBinds_;
  if (const auto& address = link_.PeerAddress())
    failures = std::max(failures, router_.FailedBinds().Add(*address, Clock::now()));
  smpp::Encode(resp, heldBindAnswer_);
  link_.HoldReading(true);
  const auto delay = BindFailures::Delay(options_.bindFailDelay, failures);
  if (delay.count() == 0) {
    ReleaseBindAnswer();
    return;
  }
  bindDelay_.expires_after(delay);
  bindDelay_.async_wait([self = shared_from_this()](const std::error_code& ec) {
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

bool Session::HostileAnswer(const smpp::Pdu& submit) {
  const auto mode = options_.faults.hostile;
  if (mode == HostileMode::BadLength || mode == HostileMode::ShortLength) {
    std::string bytes = smpp::Encode(smpp::MakeSubmitResp(submit.sequence_number, smpp::status::ROK, "0"));
    const std::uint32_t length = mode == HostileMode::BadLength ? 2'000'000'000u : 8u;
    PutU32(bytes, 0, length);
    Repeated(Repeat::SubmitFault, "fault: submit_sm_resp with command_length " + std::to_string(length) +
                                      " (--hostile " + std::string(HostileModeName(mode)) + ")");
    link_.SendRaw(bytes);
    return true;
  }
  if (mode == HostileMode::WrongSeq) {
    std::uint32_t seq = (submit.sequence_number + 0x40000000u) & 0x7FFFFFFFu;
    if (seq == 0) seq = 1;
    Repeated(Repeat::SubmitFault, "fault: submit_sm_resp for seq " + std::to_string(submit.sequence_number) +
                                      " sent as seq " + std::to_string(seq) + " (--hostile wrong-seq)");
    link_.Send(smpp::MakeSubmitResp(seq, smpp::status::ROK, router_.NewMessageId().text));
    return true;
  }
  if (mode == HostileMode::Truncated && !truncated_) {
    truncated_ = true;
    const std::string bytes = smpp::Encode(smpp::MakeSubmitResp(submit.sequence_number, smpp::status::ROK, "0"));
    Event("fault: half a submit_sm_resp, then closing (--hostile truncated)");
    link_.SendRaw(std::string_view(bytes).substr(0, bytes.size() / 2));
    link_.CloseAfterFlush("fault --hostile truncated");
    return true;
  }
  return false;
}

void Session::HandleSubmit(smpp::Pdu& pdu) {
  const std::uint32_t seq = pdu.sequence_number;
  auto* sm = std::get_if<smpp::ShortMessage>(&pdu.body);
  if (!sm) {
    link_.Send(smpp::MakeGenericNack(seq, smpp::status::RSYSERR));
    return;
  }
  if (bind_ != BindKind::Transmitter && bind_ != BindKind::Transceiver) {
    link_.Send(smpp::MakeSubmitResp(seq, smpp::status::RINVBNDSTS, ""));
    return;
  }
  // Receipts and echoes come back faster than this client answers them: answer its submits
  // later (in order) rather than pile up deliveries without bound or drop them.
  if (!parked_.empty() || Congested()) {
    const std::size_t size = DeliverySize(*sm);
    if (parked_.size() >= kMaxParked || HeldBytes() + size > options_.maxSessionBytes ||
        !router_.HasRoom(*account_, size)) {
      Repeated(Repeat::SubmitRefused, "submit seq " + std::to_string(seq) +
                                          " refused with ESME_RMSGQFUL: the session holds too much for its client");
      link_.Send(smpp::MakeSubmitResp(seq, smpp::status::RMSGQFUL, ""));
      return;
    }
    parkedBytes_ += size;
    router_.Charge(*account_, size);
    parked_.push_back(std::move(pdu));
    return;
  }
  AcceptSubmit(pdu);
}

std::size_t Session::CongestedBacklog() const { return std::max(options_.window, kMinCongestedBacklog); }

bool Session::Congested() const {
  return CanReceive() && (backlog_.size() >= CongestedBacklog() || backlogBytes_ >= options_.maxSessionBytes / 2);
}

void Session::ResumeParked() {
  while (!parked_.empty() && !stopped_ && !link_.Closing() && !muted_ && !Congested()) {
    smpp::Pdu next = std::move(parked_.front());
    parked_.pop_front();
    const std::size_t size = DeliverySize(std::get<smpp::ShortMessage>(next.body));
    parkedBytes_ -= size;
    router_.Release(*account_, size);
    AcceptSubmit(next);
  }
}

void Session::AcceptSubmit(smpp::Pdu& pdu) {
  const std::uint32_t seq = pdu.sequence_number;
  auto* sm = std::get_if<smpp::ShortMessage>(&pdu.body);
  if (HostileAnswer(pdu)) return;
  if (const auto fault = faults_.Decide(Clock::now()); fault != smpp::status::ROK) {
    Repeated(Repeat::SubmitFault,
             "fault: submit seq " + std::to_string(seq) + " refused with " + smpp::StatusText(fault));
    link_.Send(smpp::MakeSubmitResp(seq, fault, ""));
    return;
  }
  const SubmitPlan plan = router_.Plan(*this, *sm);
  if (plan.status != smpp::status::ROK) {
    Repeated(Repeat::SubmitRefused,
             "submit seq " + std::to_string(seq) + " refused with " + smpp::StatusText(plan.status));
    link_.Send(smpp::MakeSubmitResp(seq, plan.status, ""));
    return;
  }
  const MessageId id = router_.NewMessageId();
  link_.Send(smpp::MakeSubmitResp(seq, smpp::status::ROK, id.text));
  ++stats_.submits;
  if (log_.Verbose())
    log_.Detail(prefix_ + "submit_sm seq " + std::to_string(seq) + " from " +
                Printable(smpp::FromWireAddress(sm->source_addr_ton, sm->source_addr_npi, sm->source_addr)) + " to " +
                Printable(smpp::FromWireAddress(sm->dest_addr_ton, sm->dest_addr_npi, sm->destination_addr)) +
                ": message id " + id.text);
  router_.Route(*this, id, std::move(*sm), plan);
}

void Session::HandleDeliverResp(const smpp::Pdu& pdu) {
  if (window_.Answer(pdu.sequence_number) && pdu.command_status != smpp::status::ROK)
    Repeated(Repeat::DeliverRefused, "deliver_sm seq " + std::to_string(pdu.sequence_number) +
                                         " refused by the client: " + smpp::StatusText(pdu.command_status) +
                                         " (not resent)");
  PumpBacklog();
}

// ---- deliveries

void Session::Enqueue(Delivery&& delivery) {
  if (stopped_) {
    router_.Release(*account_, delivery.pdu.size());
    return;
  }
  if (backlog_.empty() && !muted_ && window_.Outstanding() < options_.window && !link_.OutputFull()) {
    SendDeliver(std::move(delivery));
    return;
  }
  if (backlog_.size() >= options_.maxHeld) {
    backlogBytes_ -= backlog_.front().pdu.size();
    router_.Release(*account_, backlog_.front().pdu.size());
    backlog_.pop_front();
    ++stats_.dropped;
    if (!backlogDropReported_) {
      backlogDropReported_ = true;
      Event("backlog full (" + std::to_string(options_.maxHeld) +
            " deliver_sm waiting for responses): dropping the oldest");
    }
  }
  backlogBytes_ += delivery.pdu.size();
  backlog_.push_back(std::move(delivery));
}

void Session::PumpBacklog() {
  while (!backlog_.empty() && !muted_ && !stopped_ && window_.Outstanding() < options_.window && !link_.OutputFull()) {
    Delivery next = std::move(backlog_.front());
    backlog_.pop_front();
    backlogBytes_ -= next.pdu.size();
    SendDeliver(std::move(next));
  }
  // Room for half as many again before held submits go on, so they go on in batches.
  if (!parked_.empty() && backlog_.size() <= CongestedBacklog() / 2 && backlogBytes_ <= options_.maxSessionBytes / 4)
    ResumeParked();
}

void Session::SendDeliver(Delivery&& delivery) {
  const std::uint32_t seq = window_.Add(Clock::now());
  if (delivery.receipt) ++stats_.receipts;
  else ++stats_.delivered;
  if (log_.Verbose())
    log_.Detail(prefix_ + "deliver_sm seq " + std::to_string(seq) + (delivery.receipt ? " (receipt)" : " (message)"));
  router_.Release(*account_, delivery.pdu.size());
  link_.SendNumbered(delivery.pdu, seq);
}

void Session::Tick(Clock::time_point now) {
  if (stopped_) return;
  link_.Tick(now);
  if (stopped_) return;
  const auto late = window_.ExpireSentBefore(now - kDeliverResponseTimeout);
  if (late.count) {
    Repeated(Repeat::DeliverUnanswered, std::to_string(late.count) +
                                            " deliver_sm without deliver_sm_resp for 10 s (lowest seq " +
                                            std::to_string(late.lowest) + "); not resent");
    PumpBacklog();
  }
}

void Session::OnOutputWritten() {
  // Deliveries that waited for the output to drain.
  if (!backlog_.empty()) PumpBacklog();
}

}  // namespace tavro::engine
