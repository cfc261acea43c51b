#include "engine/Router.h"

#include <algorithm>
#include <optional>

#include "engine/DataCoding.h"
#include "engine/Session.h"

namespace tavro::engine {
namespace {

constexpr auto kTickInterval = std::chrono::seconds(1);

// The parts of a submit that a forwarded or echoed deliver_sm carries: text, coding and the
// concatenation information (UDH indicator or SAR TLVs, and message_payload).
smpp::ShortMessage Forwarded(const smpp::ShortMessage& sm) {
  smpp::ShortMessage d;
  // The other esm_class bits stay behind: in a deliver_sm the message type bits could mark the
  // text as a receipt.
  d.esm_class = sm.esm_class & smpp::esm::UdhIndicator;
  d.protocol_id = sm.protocol_id;
  d.data_coding = sm.data_coding;
  d.short_message = sm.short_message;
  for (const auto& tlv : sm.tlvs.items) {
    switch (tlv.tag) {
      case smpp::tag::SarMsgRefNum:
      case smpp::tag::SarTotalSegments:
      case smpp::tag::SarSegmentSeqnum:
      case smpp::tag::MessagePayload:
        d.tlvs.items.push_back(tlv);
        break;
      default:
        break;
    }
  }
  return d;
}

}  // namespace

Router::Router(asio::io_context& io, const Options& options, const Accounts& accounts, EventLog& log, Stats& stats,
               Clock& clock)
    : options_(options),
      accounts_(accounts),
      log_(log),
      stats_(stats),
      clock_(clock),
      tick_(io.get_executor(), clock),
      schedule_(io, clock, options.receiptDelay, [this](ReceiptSchedule::Due&& due) { OnReceiptDue(std::move(due)); }),
      retries_(io, clock, [this](RetrySchedule::Due&& due) { Deliver(due.account, 0, std::move(due.delivery)); }),
      echoKey_(NumberKey(options.echoNumber)),
      state_(accounts.Size()) {}

void Router::Start() {
  tick_.ExpiresAfter(kTickInterval);
  tick_.AsyncWait([this](const std::error_code& ec) {
    if (!ec && !stopping_) Tick();
  });
}

void Router::Tick() {
  const auto now = clock_.Now();
  std::vector<std::shared_ptr<Session>> all;
  all.reserve(sessions_.size());
  for (const auto& [id, session] : sessions_) all.push_back(session);
  for (const auto& session : all) session->Tick(now);
  log_.FlushRepeats();
  Start();
}

void Router::Shutdown() {
  stopping_ = true;
  tick_.Cancel();
  schedule_.Cancel();
  retries_.Cancel();
  retrying_.clear();
  std::vector<std::shared_ptr<Session>> all;
  for (const auto& [id, session] : sessions_) all.push_back(session);
  for (const auto& session : all) session->Stop("engine shutting down");
  for (auto& account : state_) account.held.clear();
  waiting_.clear();
}

std::uint64_t Router::Join(std::shared_ptr<Session> session) {
  // Counting starts at 1, which leaves 0 free to mean "no preferred session" in Deliver().
  const std::uint64_t id = ++lastSession_;
  sessions_.emplace(id, std::move(session));
  ++stats_.sessions;
  return id;
}

void Router::Leave(Session& session, std::deque<Delivery> unsent) {
  // Keep the session alive until this returns: the map may hold its last reference.
  const auto self = session.shared_from_this();
  sessions_.erase(session.Id());
  if (observer_ && session.Account()) observer_->SessionsChanged();
  if (const auto account = session.Account()) {
    auto& receivers = state_[*account].receivers;
    receivers.erase(std::remove(receivers.begin(), receivers.end(), &session), receivers.end());
    if (!stopping_)
      for (auto& delivery : unsent) Deliver(*account, 0, std::move(delivery));
  }
  // Its responses are written or never will be: what waited for them goes on.
  if (!stopping_) OutputWritten(session);
}

void Router::Bound(Session& session) {
  if (observer_) observer_->SessionsChanged();
  const auto account = session.Account();
  if (!account || !session.CanReceive()) return;
  auto& state = state_[*account];
  state.receivers.push_back(&session);
  // A moved-from deque need not be empty, hence the clear(). The octets stay charged until the
  // session puts each delivery in its output; what exceeds the window waits in the session's
  // backlog.
  auto held = std::move(state.held);
  state.held.clear();
  for (auto& delivery : held) session.Enqueue(std::move(delivery));
}

bool Router::CanTake(std::size_t account) const {
  // The first receiver able to take deliveries stands for the account; the hold counts when there
  // is none.
  const auto& state = state_[account];
  for (const Session* s : state.receivers)
    if (s->CanReceive()) return s->Backlog() < options_.maxHeld;
  return state.held.size() < options_.maxHeld;
}

bool Router::Unreachable(const std::string& number) const {
  const std::string_view key = NumberKey(number);
  for (const auto& prefix : options_.unreachablePrefixes) {
    // rfind() from position 0 tests for a leading prefix. An empty prefix matches every number
    // here, so front() below is not reached with an empty string.
    if (number.rfind(prefix, 0) == 0) return true;
    // A prefix without "+" also covers international numbers written with one.
    if (prefix.front() != '+' && key.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

SubmitPlan Router::Plan(const Session& from, const smpp::ShortMessage& sm) const {
  SubmitPlan plan;
  if (sm.destination_addr.empty()) {
    plan.status = smpp::status::RINVDSTADR;
    return plan;
  }
  const std::size_t own = *from.Account();
  // Another account's phone number as the sender would show its contacts a message "from" it.
  // Any TON: an alphanumeric sender of the same digits looks the same on a phone.
  if (!options_.anySource) {
    const auto owner = accounts_.IndexOfPhone(sm.source_addr);
    if (owner && *owner != own) {
      plan.status = smpp::status::RINVSRCADR;
      return plan;
    }
  }
  if (DataCodingMeaning coding = MeaningOf(sm.data_coding); !coding.known) {
    plan.status = smpp::status::RINVDCS;
    plan.problem = std::move(coding.problem);
    return plan;
  }
  // message_payload carries the text only when short_message is empty.
  if (!sm.short_message.empty() && sm.tlvs.Find(smpp::tag::MessagePayload)) {
    plan.status = smpp::status::RINVMSGLEN;
    return plan;
  }
  const std::string destination = smpp::FromWireAddress(sm.dest_addr_ton, sm.dest_addr_npi, sm.destination_addr);
  plan.unreachable = Unreachable(destination);
  if (!plan.unreachable) {
    plan.echo = !echoKey_.empty() && NumberKey(destination) == echoKey_;
    if (!plan.echo) plan.recipient = accounts_.IndexOfPhone(destination);
  }
  const bool wantsReceipt = (sm.registered_delivery & 0x13) != 0;
  // Refuse now rather than lose later what a full hold could not keep.
  if ((plan.recipient && !CanTake(*plan.recipient)) || ((wantsReceipt || plan.echo) && !CanTake(own)))
    plan.status = smpp::status::RMSGQFUL;
  // Nor take more than the memory an account or its session may hold.
  const std::size_t size = DeliverySize(sm);
  const std::size_t ownBytes = (sm.registered_delivery & 0x10 ? kReceiptSize : 0) +
                               (sm.registered_delivery & 0x03 ? kReceiptSize : 0) + (plan.echo ? size : 0);
  if (!HasRoom(own, ownBytes) || from.HeldBytes() + ownBytes > options_.maxSessionBytes ||
      (plan.recipient && !HasRoom(*plan.recipient, size)))
    plan.status = smpp::status::RMSGQFUL;
  return plan;
}

void Router::Route(const Session& from, const MessageId& id, smpp::ShortMessage sm, const SubmitPlan& plan,
                   std::uint64_t responseEnd) {
  const std::size_t own = *from.Account();
  // What goes back to the sender's account waits for the response (the forwarded copy goes to
  // another client, which never sees that response).
  const ResponseMark answered{from.Id(), responseEnd};
  // A submit without a source comes from the account's own number, when it has one.
  if (sm.source_addr.empty() && !accounts_.At(own).phone.empty()) {
    smpp::SetSource(sm, smpp::ToWireAddress(accounts_.At(own).phone));
  }
  if (observer_)
    observer_->Submitted(
        from.Id(), accounts_.At(own).systemId, id.value, sm, plan,
        plan.recipient ? std::string_view(accounts_.At(*plan.recipient).systemId) : std::string_view());

  const std::uint8_t rd = sm.registered_delivery;
  const bool intermediate = (rd & 0x10) != 0;
  const bool final = (rd & 0x03) == 1 || ((rd & 0x03) == 2 && plan.unreachable);
  std::string receiptId;
  if (intermediate || final) receiptId = ReceiptIdText(id.value, options_.receiptId);
  const std::string submitDate = intermediate || final ? dates_.Now() : std::string();
  const std::string text = intermediate || final ? ReceiptText(sm) : std::string();

  if (intermediate) {
    Delivery enroute = Made(own, MakeReceipt(sm, receiptId, "ENROUTE", true, submitDate, submitDate, text),
                            Outgoing::Enroute, id.value, answered);
    Tell(id.value, Outgoing::Enroute, enroute);
    Deliver(own, from.Id(), std::move(enroute));
  }

  // The echo number answers once it has the message, so its reply follows the final receipt.
  std::optional<Delivery> echoed;
  if (plan.echo) {
    smpp::ShortMessage echo = Forwarded(sm);
    smpp::SetAddresses(echo, smpp::ToWireAddress(options_.echoNumber), smpp::SourceOf(sm));
    echoed = Made(own, std::move(echo), Outgoing::Echo, id.value, answered);
  } else if (plan.recipient) {
    smpp::ShortMessage forwarded = Forwarded(sm);
    smpp::SetAddresses(forwarded, smpp::SourceOf(sm), smpp::DestinationOf(sm));
    Delivery delivery = Made(*plan.recipient, std::move(forwarded), Outgoing::Forwarded, id.value);
    // Its retries, should its client refuse it for now, decide what that receipt says.
    if (final) delivery.finalReceiptAt = clock_.Now() + options_.receiptDelay;
    Tell(id.value, Outgoing::Forwarded, delivery);
    Deliver(*plan.recipient, 0, std::move(delivery));
  }

  if (final) {
    const char* stat = plan.unreachable ? "UNDELIV" : "DELIVRD";
    schedule_.Add(
        {own, from.Id(),
         Made(own, MakeReceipt(sm, receiptId, stat, false, submitDate, dates_.After(options_.receiptDelay), text),
              Outgoing::FinalReceipt, id.value, answered),
         id.value});
    if (echoed) schedule_.Add({own, from.Id(), std::move(*echoed), id.value});
  } else if (echoed) {
    Tell(id.value, Outgoing::Echo, *echoed);
    Deliver(own, from.Id(), std::move(*echoed));
  }
}

Delivery Router::Made(std::size_t account, smpp::ShortMessage&& sm, Outgoing kind, std::uint64_t messageId,
                      const ResponseMark& after) {
  Delivery delivery = MakeDelivery(std::move(sm), kind == Outgoing::Enroute || kind == Outgoing::FinalReceipt);
  delivery.after = after;
  delivery.kind = kind;
  delivery.messageId = messageId;
  Charge(account, delivery.pdu.size());
  return delivery;
}

// ---- what became of a delivery

namespace {

// What a client answers when it cannot take a message now but may later: its application is busy
// or gone for the moment (our driver, when its component is gone), it is throttling, its queue is
// full.
bool Temporary(std::uint32_t status) {
  return status == smpp::status::RXTAPPN || status == smpp::status::RTHROTTLED || status == smpp::status::RMSGQFUL;
}

}  // namespace

Router::AnswerOutcome Router::Answered(std::size_t account, const Delivery& answered, std::uint32_t status) {
  AnswerOutcome outcome;
  outcome.tries = answered.refusals + 1;
  if (status == smpp::status::ROK || !Temporary(status)) {
    outcome.kind = status == smpp::status::ROK ? AnswerOutcome::Kind::Taken : AnswerOutcome::Kind::Refused;
    Finished(account, answered);
    return outcome;
  }
  // A copy before anything else: what follows may reuse the window's slot that answered is in.
  Delivery delivery = answered;
  const unsigned refusals = ++delivery.refusals;
  const auto now = clock_.Now();
  // The first refusal of a forwarded message whose final receipt is still to come: that receipt
  // waits for the retries' outcome (DELIVRD, or EXPIRED).
  if (refusals == 1 && delivery.kind == Outgoing::Forwarded && now < delivery.finalReceiptAt)
    retrying_.try_emplace(delivery.messageId);
  if (refusals >= options_.maxAttempts) {
    outcome.kind = AnswerOutcome::Kind::Expired;
    if (observer_ && delivery.messageId)
      observer_->Refused(delivery.messageId, delivery.kind, status, refusals, std::nullopt);
    ++stats_.expired;
    Release(account, delivery.pdu.size());
    EndRetry(delivery.kind, delivery.messageId, true);
    return outcome;
  }
  outcome.kind = AnswerOutcome::Kind::RetryLater;
  outcome.retryIn = RetryDelay(options_.retryDelay, refusals);
  if (observer_ && delivery.messageId)
    observer_->Refused(delivery.messageId, delivery.kind, status, refusals, outcome.retryIn);
  // Still charged to the account while it waits.
  retries_.Add(now + outcome.retryIn, {account, std::move(delivery)});
  return outcome;
}

void Router::Finished(std::size_t account, const Delivery& delivery) {
  Release(account, delivery.pdu.size());
  if (delivery.refusals) EndRetry(delivery.kind, delivery.messageId, false);
}

void Router::EndRetry(Outgoing kind, std::uint64_t messageId, bool expired) {
  if (kind != Outgoing::Forwarded || retrying_.empty()) return;
  const auto it = retrying_.find(messageId);
  if (it == retrying_.end()) return;
  if (!it->second.receipt) {
    // Its receipt is still to come: it says EXPIRED when it does, or goes as it is.
    if (expired) it->second.expired = true;
    else retrying_.erase(it);
    return;
  }
  ReceiptSchedule::Due due = std::move(*it->second.receipt);
  retrying_.erase(it);
  if (expired) {
    Release(due.account, due.delivery.pdu.size());
    due.delivery = RestatedReceipt(due.delivery, "EXPIRED", dates_.Now());
    Charge(due.account, due.delivery.pdu.size());
  }
  Tell(due.messageId, Outgoing::FinalReceipt, due.delivery);
  Deliver(due.account, due.session, std::move(due.delivery));
}

void Router::OnReceiptDue(ReceiptSchedule::Due&& due) {
  if (due.delivery.kind == Outgoing::FinalReceipt && !retrying_.empty()) {
    const auto it = retrying_.find(due.messageId);
    if (it != retrying_.end()) {
      if (!it->second.expired) {
        it->second.receipt = std::move(due);  // until the retries end
        return;
      }
      retrying_.erase(it);
      Release(due.account, due.delivery.pdu.size());
      due.delivery = RestatedReceipt(due.delivery, "EXPIRED", dates_.Now());
      Charge(due.account, due.delivery.pdu.size());
    }
  }
  Tell(due.messageId, due.delivery.kind, due.delivery);
  Deliver(due.account, due.session, std::move(due.delivery));
}

bool Router::ResponseWritten(const ResponseMark& mark) const {
  const auto it = sessions_.find(mark.session);
  return it == sessions_.end() || it->second->OutputWritten() >= mark.octet;
}

void Router::OutputWritten(const Session& session) {
  if (waiting_.empty()) return;
  const auto it = waiting_.find(session.Id());
  if (it == waiting_.end()) return;
  const std::vector<std::uint64_t> waiters = std::move(it->second);
  waiting_.erase(it);
  for (const std::uint64_t id : waiters) {
    const auto waiter = sessions_.find(id);
    if (waiter == sessions_.end()) continue;
    // Held here: resuming may end it, and with it the map's reference.
    const std::shared_ptr<Session> keep = waiter->second;
    keep->Resume();
  }
}

void Router::Release(std::size_t account, std::size_t bytes) {
  auto& held = state_[account].bytes;
  // Capped, since an unsigned count taken below zero would wrap to a huge value: with 100 held,
  // releasing 150 leaves 0.
  held -= std::min(held, bytes);
}

void Router::Deliver(std::size_t account, std::uint64_t preferredSession, Delivery&& delivery) {
  if (stopping_) return;
  if (preferredSession && options_.receiptsTo == ReceiptsTo::Submitter) {
    const auto it = sessions_.find(preferredSession);
    if (it != sessions_.end() && it->second->CanReceive()) {
      it->second->Enqueue(std::move(delivery));
      return;
    }
  }
  auto& state = state_[account];
  if (Session* session = Receiver(state)) {
    session->Enqueue(std::move(delivery));
    return;
  }
  if (state.held.size() >= options_.maxHeld) {
    Finished(account, state.held.front());
    state.held.pop_front();
    ++stats_.dropped;
    log_.Repeated(Repeat::HoldFull, "account \"" + Printable(accounts_.At(account).systemId) + "\": hold full (" +
                                        std::to_string(options_.maxHeld) + "), dropped its oldest message");
  }
  state.held.push_back(std::move(delivery));
}

Session* Router::Receiver(AccountState& state) {
  // With ReceiptsTo::Any the search starts at turn: with 3 receivers and turn 2 it tries 2, 0, 1,
  // and if 0 takes the delivery, turn becomes 1. The modulo also brings back a turn left past the
  // end when a receiver leaves. Otherwise the earliest bound receiver that can take it does. With
  // no receivers the loop does not run, so nothing is divided by zero.
  const std::size_t n = state.receivers.size();
  const bool inTurn = options_.receiptsTo == ReceiptsTo::Any;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = inTurn ? (state.turn + i) % n : i;
    if (state.receivers[at]->CanReceive()) {
      if (inTurn) state.turn = (at + 1) % n;
      return state.receivers[at];
    }
  }
  return nullptr;
}

}  // namespace tavro::engine
