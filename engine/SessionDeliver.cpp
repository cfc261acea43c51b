// The deliver_sm a session is sent: at once while its window and its output have room, in
// order behind them otherwise, and what its client answers.
#include "engine/Session.h"

namespace tavro::engine {
namespace {

constexpr auto kDeliverResponseTimeout = std::chrono::seconds(10);

}  // namespace

void Session::HandleDeliverResp(const smpp::Pdu& pdu) {
  if (window_.Answer(pdu.sequence_number) && pdu.command_status != smpp::status::ROK)
    Repeated(Repeat::DeliverRefused, "deliver_sm seq " + std::to_string(pdu.sequence_number) +
                                         " refused by the client: " + smpp::StatusText(pdu.command_status) +
                                         " (not resent)");
  PumpBacklog();
}

void Session::Enqueue(Delivery&& delivery) {
  if (stopped_) {
    router_.Release(*account_, delivery.pdu.size());
    return;
  }
  if (backlog_.empty() && !muted_ && window_.Outstanding() < options_.window && !link_.OutputFull()) {
    if (ResponseWritten(delivery)) {
      SendDeliver(std::move(delivery));
      return;
    }
    WaitForResponse(delivery);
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
    if (!ResponseWritten(backlog_.front())) {
      WaitForResponse(backlog_.front());
      break;
    }
    Delivery next = std::move(backlog_.front());
    backlog_.pop_front();
    backlogBytes_ -= next.pdu.size();
    SendDeliver(std::move(next));
  }
  // Room for half as many again before held submits go on, so they go on in batches.
  if (!parked_.empty() && backlog_.size() <= CongestedBacklog() / 2 && backlogBytes_ <= options_.maxSessionBytes / 4)
    ResumeParked();
}

bool Session::ResponseWritten(const Delivery& delivery) const {
  return delivery.after.session == 0 || delivery.after.session == id_ || router_.ResponseWritten(delivery.after);
}

void Session::WaitForResponse(const Delivery& delivery) {
  if (waitingFor_ == delivery.after.session) return;
  waitingFor_ = delivery.after.session;
  router_.WaitForResponse(delivery.after, id_);
}

void Session::Resume() {
  waitingFor_ = 0;
  PumpBacklog();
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
  if (!backlog_.empty() && !link_.Closing()) PumpBacklog();
  // Receipts on other sessions that waited for this one's responses.
  router_.OutputWritten(*this);
}

}  // namespace tavro::engine
