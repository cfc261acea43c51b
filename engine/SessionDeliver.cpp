// The deliver_sm a session is sent: at once while its window and its output have room, in
// order behind them otherwise, and what its client answers.
#include "engine/Session.h"

namespace tavro::engine {
namespace {

// Tick's log text spells this limit out as "10 s", so change the two together.
constexpr auto kDeliverResponseTimeout = std::chrono::seconds(10);

}  // namespace

// A sequence number the window does not know gives null: nothing is logged or passed to the
// router. For a known one the router judges the status, and any outcome but Taken is logged. After
// a first refused try, tries is 1, so the line reads "try 2 of" maxAttempts.
void Session::HandleDeliverResp(const smpp::Pdu& pdu) {
  if (const Delivery* delivery = window_.Answer(pdu.sequence_number)) {
    const std::uint32_t status = pdu.command_status;
    const auto outcome = router_.Answered(*account_, *delivery, status);
    using Kind = Router::AnswerOutcome::Kind;
    if (outcome.kind != Kind::Taken) {
      std::string line = "deliver_sm seq " + std::to_string(pdu.sequence_number) +
                         " refused by the client: " + smpp::StatusText(status);
      if (outcome.kind == Kind::Refused) line += " (not resent)";
      else if (outcome.kind == Kind::Expired) line += "; expired after " + std::to_string(outcome.tries) + " tries";
      else
        line += "; sent again in " + std::to_string(outcome.retryIn.count()) + " ms (try " +
                std::to_string(outcome.tries + 1) + " of " + std::to_string(options_.maxAttempts) + ")";
      Repeated(Repeat::DeliverRefused, line);
    }
  }
  // An answer can free a place in the window, so the backlog gets its turn whatever the outcome
  // was.
  PumpBacklog();
}

void Session::Enqueue(Delivery&& delivery) {
  if (stopped_) {
    router_.Finished(*account_, delivery);
    return;
  }
  // A delivery goes out directly only when the backlog is empty; otherwise it would overtake those
  // already waiting.
  if (backlog_.empty() && !muted_ && window_.Outstanding() < options_.window && !link_.OutputFull()) {
    if (ResponseWritten(delivery)) {
      SendDeliver(std::move(delivery));
      return;
    }
    WaitForResponse(delivery);
  }
  // With maxHeld at 3 and three waiting, the front one is finished and dropped, and the new one
  // takes the third place. Each drop is counted, but the flag keeps the event from being repeated.
  if (backlog_.size() >= options_.maxHeld) {
    backlogBytes_ -= backlog_.front().pdu.size();
    router_.Finished(*account_, backlog_.front());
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

// Sends from the front and stops at the first delivery that cannot go, even if later ones could,
// which keeps the order. The limits are tested on each round because SendDeliver uses up window
// and output. With a window of 10, CongestedBacklog() is 1024, so held submits resume at 512
// deliveries or fewer, if the bytes allow it too.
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

// Session 0 means there is no response to wait for. For this session's own submit, AcceptSubmit
// sent the response on the same link before routing, so it is already ahead.
bool Session::ResponseWritten(const Delivery& delivery) const {
  return delivery.after.session == 0 || delivery.after.session == id_ || router_.ResponseWritten(delivery.after);
}

// Each pump that finds the same front delivery blocked comes here again; waitingFor_ keeps it from
// registering twice with the router.
void Session::WaitForResponse(const Delivery& delivery) {
  if (waitingFor_ == delivery.after.session) return;
  waitingFor_ = delivery.after.session;
  router_.WaitForResponse(delivery.after, id_);
}

void Session::GaveUp(DeliverWindow::GivenUp&& gone) {
  if (!account_) return;  // never bound: nothing was sent
  router_.Release(*account_, gone.bytes);
  for (const Delivery& delivery : gone.refused) router_.Finished(*account_, delivery);
}

void Session::Resume() {
  // Cleared before pumping: left set, it would make WaitForResponse return early if the next
  // delivery waits for the same session, and nothing would be registered to wake this one.
  waitingFor_ = 0;
  PumpBacklog();
}

void Session::SendDeliver(Delivery&& delivery) {
  // Counted once, however often it is tried.
  if (delivery.refusals == 0) ++(delivery.receipt ? stats_.receipts : stats_.delivered);
  const bool verbose = log_.Verbose();
  const std::string what = !verbose                 ? std::string()
                           : delivery.refusals == 0 ? std::string(delivery.receipt ? " (receipt)" : " (message)")
                                                    : " (" + std::string(delivery.receipt ? "receipt" : "message") +
                                                          ", try " + std::to_string(delivery.refusals + 1) + ")";
  // Kept in the window (and charged to the account) until its client answers it.
  const std::uint32_t seq = window_.Add(clock_.Now(), delivery);
  if (verbose) log_.Detail(prefix_ + "deliver_sm seq " + std::to_string(seq) + what);
  // The number is passed beside the stored pdu, as it is known only once the window has taken the
  // delivery.
  link_.SendNumbered(delivery.pdu, seq);
}

void Session::Tick(Clock::TimePoint now) {
  if (stopped_) return;
  link_.Tick(now);
  // The link's own tick may have stopped the session, so this is asked again.
  if (stopped_) return;
  // At 25 s this gives up what was sent before 15 s. The count and lowest number are copied out
  // before the result is moved into GaveUp.
  auto late = window_.ExpireSentBefore(now - kDeliverResponseTimeout);
  const std::size_t count = late.count;
  const std::uint32_t lowest = late.lowest;
  GaveUp(std::move(late));
  if (count) {
    Repeated(Repeat::DeliverUnanswered, std::to_string(count) +
                                            " deliver_sm without deliver_sm_resp for 10 s (lowest seq " +
                                            std::to_string(lowest) + "); not resent");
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
