// A session's submits: checked, answered (or refused by a fault or a hostile mode), and held
// back while the client's own deliveries back up.
#include <algorithm>

#include "engine/Session.h"

namespace tavro::engine {
namespace {

// Submits held back while the session's deliveries back up. A client keeps no more than its
// window unanswered, so this is only reached by one that ignores its own window.
constexpr std::size_t kMaxParked = 65536;
// Deliveries that may wait behind a full window before the client's submits are held back.
constexpr std::size_t kMinCongestedBacklog = 1024;

}  // namespace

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
  // Its client does not read what it was sent: slow it down, rather than make more for it or
  // stop reading it (it may be waiting to write its answers before it reads again).
  if (link_.OutputFull()) {
    Repeated(Repeat::SubmitRefused, "submit seq " + std::to_string(seq) +
                                        " refused with ESME_RTHROTTLED: 4 MiB of output wait for the client to read");
    link_.Send(smpp::MakeSubmitResp(seq, smpp::status::RTHROTTLED, ""));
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
  if (const auto fault = faults_.Decide(clock_.Now()); fault != smpp::status::ROK) {
    Repeated(Repeat::SubmitFault,
             "fault: submit seq " + std::to_string(seq) + " refused with " + smpp::StatusText(fault));
    link_.Send(smpp::MakeSubmitResp(seq, fault, ""));
    return;
  }
  const SubmitPlan plan = router_.Plan(*this, *sm);
  if (plan.status != smpp::status::ROK) {
    Repeated(Repeat::SubmitRefused, "submit seq " + std::to_string(seq) + " refused with " +
                                        smpp::StatusText(plan.status) +
                                        (plan.problem.empty() ? "" : ": " + plan.problem));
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
  router_.Route(*this, id, std::move(*sm), plan, link_.Queued());
}

}  // namespace tavro::engine
