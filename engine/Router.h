// Where messages go: the sessions of each account, the messages held for accounts that cannot
// take them yet, the echo number, and receipts.
#pragma once

#include <asio/io_context.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/Accounts.h"
#include "engine/BindFailures.h"
#include "engine/Clock.h"
#include "engine/Delivery.h"
#include "engine/EventLog.h"
#include "engine/MessageIds.h"
#include "engine/Observer.h"
#include "engine/Options.h"
#include "engine/Receipts.h"
#include "engine/Retries.h"
#include "engine/Stats.h"
#include "engine/Timer.h"
#include "smpp/Pdu.h"

namespace tavro::engine {

class Session;

// What the router will do with a submit, worked out before the submit is answered.
struct SubmitPlan {
  std::uint32_t status = smpp::status::ROK;  // ESME_RMSGQFUL when a hold it needs is full
  std::string problem;                       // with a refusal: what was wrong, when the status does not say
  bool unreachable = false;
  bool echo = false;
  std::optional<std::size_t> recipient;  // the account whose phone number is the destination
};

class Router {
 public:
  Router(asio::io_context& io, const Options& options, const Accounts& accounts, EventLog& log, Stats& stats,
         Clock& clock);

  void Start();     // starts the once-a-second check of every session
  void Shutdown();  // closes every session and drops what is waiting

  // A new connection: returns its session number.
  std::uint64_t Join(std::shared_ptr<Session> session);
  // A session that closed; unsent are the deliveries it had not written yet, to go elsewhere.
  void Leave(Session& session, std::deque<Delivery> unsent);
  // A session bound successfully: a receiving one gets what its account was holding.
  void Bound(Session& session);

  SubmitPlan Plan(const Session& from, const smpp::ShortMessage& sm) const;
  MessageId NewMessageId() { return ids_.Next(); }
  // Sends the submit on (echo, recipient account) and its receipts. Call after answering it;
  // responseEnd: where that answer ends in from's output (ResponseMark).
  void Route(const Session& from, const MessageId& id, smpp::ShortMessage sm, const SubmitPlan& plan,
             std::uint64_t responseEnd);

  // Whether the response at mark has been written, or never will be (its session is gone).
  bool ResponseWritten(const ResponseMark& mark) const;
  // The session waiter is to be resumed once the session of mark has written more.
  void WaitForResponse(const ResponseMark& mark, std::uint64_t waiter) { waiting_[mark.session].push_back(waiter); }
  // session has written more (or is gone): resumes the sessions that waited for it.
  void OutputWritten(const Session& session);

  // What became of a deliver_sm its client answered with status.
  struct AnswerOutcome {
    enum class Kind { Taken, RetryLater, Expired, Refused } kind = Kind::Taken;
    std::chrono::milliseconds retryIn{};  // RetryLater
    unsigned tries = 0;                   // sent so far
  };
  // A deliver_sm its client answered: taken (ESME_ROK); refused for now (ESME_RX_T_APPN,
  // ESME_RTHROTTLED, ESME_RMSGQFUL): sent again later, or expired after its last try; or refused
  // for good. An expired forwarded message makes its final receipt, when still to come, EXPIRED.
  AnswerOutcome Answered(std::size_t account, const Delivery& delivery, std::uint32_t status);
  // A delivery that goes no further: taken, refused for good, unanswered, or dropped.
  void Finished(std::size_t account, const Delivery& delivery);

  // What an account holds, in octets: every delivery from when it is made until its client has
  // answered it (or it is given up on), and the submits its sessions hold back.
  void Charge(std::size_t account, std::size_t bytes) { state_[account].bytes += bytes; }
  void Release(std::size_t account, std::size_t bytes);
  bool HasRoom(std::size_t account, std::size_t bytes) const {
    return state_[account].bytes + bytes <= options_.maxAccountBytes;
  }

  const Accounts& AccountList() const { return accounts_; }
  BindFailures& FailedBinds() { return failedBinds_; }

  // Run-time controls for the web inbox (RuntimeControl.cpp).
  void SetObserver(EngineObserver* observer) { observer_ = observer; }
  // The bound sessions, oldest first.
  std::vector<SessionInfo> Sessions() const;
  // Every session stops answering (or answers again, sending what waited meanwhile).
  void SetSilent(bool silent);
  // Closes every session's link now.
  void DropLinks();
  enum class InjectResult { Sent, NotBound, BacklogFull };
  // Hands the deliveries, in order, to the first receiving session of account (its id in session).
  InjectResult Inject(std::size_t account, std::vector<Delivery> deliveries, std::uint64_t& session);

 private:
  struct AccountState {
    std::vector<Session*> receivers;  // bound sessions that take deliver_sm, in bind order
    std::size_t turn = 0;             // --receipts-to any: the receiver next in turn
    std::deque<Delivery> held;
    std::size_t bytes = 0;  // see Charge()
  };

  void Deliver(std::size_t account, std::uint64_t preferredSession, Delivery&& delivery);
  // A new delivery for account, charged to it.
  Delivery Made(std::size_t account, smpp::ShortMessage&& sm, Outgoing kind, std::uint64_t messageId,
                const ResponseMark& after = {});
  void OnReceiptDue(ReceiptSchedule::Due&& due);
  // The retries of a delivery (of kind, for messageId) are over (expired, or it went no further
  // otherwise): the final receipt that waited for them goes.
  void EndRetry(Outgoing kind, std::uint64_t messageId, bool expired);
  // The session that takes the account's next delivery, or null when none can.
  Session* Receiver(AccountState& state);
  bool CanTake(std::size_t account) const;
  bool Unreachable(const std::string& number) const;
  void Tick();
  void Tell(std::uint64_t messageId, Outgoing kind, const Delivery& delivery) {
    if (observer_) observer_->Sent(messageId, kind, delivery);
  }

  const Options& options_;
  const Accounts& accounts_;
  EventLog& log_;
  Stats& stats_;
  Clock& clock_;
  Timer tick_;
  ReceiptSchedule schedule_;
  RetrySchedule retries_;
  // Forwarded messages being retried while their final receipt is still to come, by message id.
  struct RetryingMessage {
    std::optional<ReceiptSchedule::Due> receipt;  // fell due meanwhile: waits for the outcome
    bool expired = false;                         // the receipt, when it comes, says EXPIRED
  };
  std::unordered_map<std::uint64_t, RetryingMessage> retrying_;
  ReceiptDates dates_;
  MessageIds ids_;
  BindFailures failedBinds_;
  std::string echoKey_;
  std::uint64_t lastSession_ = 0;
  std::unordered_map<std::uint64_t, std::shared_ptr<Session>> sessions_;
  std::vector<AccountState> state_;
  // Sessions whose next delivery waits for another session's response, by that session.
  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> waiting_;
  bool stopping_ = false;
  EngineObserver* observer_ = nullptr;
};

}  // namespace tavro::engine
