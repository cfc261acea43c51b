// The notifications of one driver instance on their way to its component, in the order of the
// events that caused them. A notification goes at once when nothing waits before it; it waits
// when the component could not take it (DriverNotify answered TAVRO_NOTIFY_BUSY, offered again
// on a short timer: 1 ms, doubling to 50 ms) or when a notification before it is not ready yet
// (a "sendSuccess" whose entry is still being written to the receipt store holds its place,
// Reserve, and everything behind it waits until Fill). An answer to the SMSC that must wait until
// a notification has been taken (deliver_sm_resp) rides on that notification.
//
// A notification the component queued for its thread (TAVRO_NOTIFY_QUEUED) is taken, but not
// raised yet: an answer riding on it waits until the component's "raised" count has reached it,
// so the SMSC hears ESME_ROK only for what the host was told (a component destroyed before its
// thread raised what it had queued must not have had it acknowledged).
//
// When DriverNotify answers TAVRO_NOTIFY_GONE the backlog is gone for good: what waits is
// discarded, the answers riding on it or waiting for the component to raise what it queued are
// written with ESME_RX_T_APPN (the SMSC may deliver again, to someone who is there), and every
// later notification is dropped.
//
// Crowded says when the session must stop reading its links: as soon as the component refused,
// or when more than kMaxWaiting notifications (or kMaxWaitingBytes of them) wait behind one that
// is not ready. While reading is held nothing more comes from the SMSC and no request times
// out, so the backlog stays small: beyond its bound at most the notifications of the PDUs of one
// read, a link's endings and what the host's own commands end. Payloads are kept in one buffer
// used again, so waiting costs no allocation per notification. I/O thread only.
#pragma once

#include <array>
#include <asio.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/Config.h"
#include "driver/Deadline.h"
#include "driver/IncomingEnvelope.h"
#include "driver/RingQueue.h"
#include "driver/SessionEvents.h"

namespace tavro::driver {

class Link;

// An answer to one of the SMSC's requests, written once what the request caused was taken.
struct HeldAnswer {
  class Writer {
   public:
    virtual ~Writer() = default;
    virtual void Write(const HeldAnswer& answer) = 0;
  };
  std::weak_ptr<Writer> writer;  // the session of the link; gone: nothing is written
  Link* link = nullptr;
  std::uint64_t connection = 0;  // the link's connection the request came on
  std::uint32_t sequence = 0;
  std::uint32_t commandId = 0;  // of the request
  std::uint32_t status = 0;     // of the answer: ESME_ROK unless what it caused was lost
};

class NotificationBacklog {
 public:
  // Offers one notification to the component.
  using OfferFunction = std::function<NotifyResult(const char* command, const char* payload)>;
  // A place kept for a notification that is not ready yet.
  using Ticket = std::uint64_t;

  static constexpr std::size_t kMaxWaiting = 4096;
  static constexpr std::size_t kMaxWaitingBytes = 2 * 1024 * 1024;

  // onRelief runs when the backlog stops being Crowded; onGone once, when the component is
  // found gone (from inside Notify, Fill or a retry: it must not touch this backlog's calls).
  NotificationBacklog(asio::io_context& io, OfferFunction offer, std::function<void()> onRelief,
                      std::function<void()> onGone = {});
  ~NotificationBacklog();
  NotificationBacklog(const NotificationBacklog&) = delete;
  NotificationBacklog& operator=(const NotificationBacklog&) = delete;

  // Offers the notification at once, or, while others wait or when it is refused, keeps it
  // behind them. command is a literal: it is kept as a pointer. False when it was dropped
  // because the component is gone (found just now, or before).
  bool Notify(const char* command, const std::string& payload);
  // An "envelope" of a delivery report (ReportEnvelopeWriter's text). Nearly every report waits
  // behind a "sendSuccess" whose entry is being stored: while it waits, only its fields are
  // kept, a tenth of its text, which is written when it is offered.
  bool NotifyReport(const IncomingFields& fields, std::string_view callbackId, char code, std::string_view id);
  // Keeps a place for a notification that is not ready yet: nothing behind it is offered
  // until Fill. The ticket of a place that Clear forgot is ignored.
  Ticket Reserve();
  void Fill(Ticket ticket, const char* command, const std::string& payload);
  // Writes the answer once every notification waiting now has been taken and raised; at once
  // when none waits.
  void AnswerAfterWaiting(HeldAnswer answer);
  // The component has raised count of the envelopes it queued (its "raised" command).
  void Raised(std::uint64_t count);
  // Answers waiting for the component to raise what it queued.
  std::size_t Raising() const { return raising_.size(); }

  bool Empty() const { return waiting_.empty(); }
  // The component is gone: nothing is offered or kept any more.
  bool Gone() const { return gone_; }
  std::size_t Size() const { return waiting_.size(); }
  // The session's links must not be read (see above).
  bool Crowded() const { return refused_ || waiting_.size() > kMaxWaiting || waitingBytes_ > kMaxWaitingBytes; }
  // Forgets everything that waits, answers included (the instance is going away).
  void Clear();

  // What one PDU from the SMSC caused, wherever it went: a receipt for another instance's
  // message is told through that instance's backlog. While a Trail lives on a thread, every
  // notification that has to wait in a backlog there is noted in it.
  class Trail {
   public:
    Trail();
    ~Trail();
    Trail(const Trail&) = delete;
    Trail& operator=(const Trail&) = delete;
    // Writes the answer once the notifications the PDU caused were taken, in the backlog of
    // another instance if it went there, else after what waits in own now; at once with
    // ESME_RX_T_APPN when they were dropped, the component they were for being gone, and none
    // went anywhere else.
    void Answer(NotificationBacklog& own, HeldAnswer answer);
    // The answer of the PDU being handled on this thread is not written by Answer but handed
    // to take: a receipt held until its message is known answers once it is. False when no
    // trail is under way.
    static bool Defer(std::function<void(HeldAnswer)> take);

   private:
    friend class NotificationBacklog;
    struct Mark {
      NotificationBacklog* backlog = nullptr;
      Ticket last = 0;
    };
    void Note(NotificationBacklog& backlog, Ticket ticket);
    std::array<Mark, 4> marks_{};
    std::size_t count_ = 0;
    std::size_t placed_ = 0;  // notifications taken or kept
    std::size_t lost_ = 0;    // dropped for a component that is gone
    std::function<void(HeldAnswer)> defer_;
    Trail* outer_;
  };

 private:
  // 16 bytes: a thousand sessions keep room for hundreds each. The buffer never comes near
  // 2 GiB (reading stops at kMaxWaitingBytes), so 32 bits hold any offset and size in it.
  struct Waiting {
    const char* command = nullptr;  // null: reserved, not ready yet
    std::uint32_t offset = 0;       // of the payload in bytes_, NUL-terminated
    std::uint32_t size : 31 = 0;
    std::uint32_t report : 1 = 0;  // the payload is a report's fields (StoreReport), not its text
  };
  static_assert(sizeof(Waiting) <= 16);
  // An answer waiting for a notification to be taken. Nearly every receipt's answer waits so:
  // what answers of one link and connection share is kept once, in answerTargets_.
  struct Pending {
    Ticket after;  // written once this notification is taken
    std::uint32_t sequence;
    std::uint32_t target;  // in answerTargets_
  };

  std::uint32_t Store(const std::string& payload);
  std::uint32_t StoreReport(const IncomingFields& fields, std::string_view callbackId, char code, std::string_view id);
  // The payload of a waiting notification, a report's text written into text_.
  const char* PayloadOf(const Waiting& waiting);
  // Offers a notification when nothing waits; true when it was taken, false when it must be
  // kept (refused, or dropped for a component found gone: gone_ says which).
  bool OfferNow(const char* command, const char* payload);
  // Keeps a notification the component did not take now; false when it was dropped.
  bool Keep(Waiting waiting);
  void Offer();
  void OnDue();
  void Taken();
  void Write(HeldAnswer& answer);
  // Writes an answer whose notifications have been taken, once the component raised them.
  void Release(HeldAnswer answer);
  void BecomeGone();
  void AnswerAfter(Ticket ticket, HeldAnswer answer);
  void Compact();
  Ticket BackTicket() const { return front_ + waiting_.size() - 1; }

  OfferFunction offer_;
  std::function<void()> onRelief_;
  std::function<void()> onGone_;
  Deadline deadline_;
  RingQueue<Waiting> waiting_;
  Ticket front_ = 1;  // the ticket of waiting_.front()
  std::string bytes_;
  std::vector<std::size_t> byOffset_;  // Compact's: the waiting ones in the order of their offsets
  ReportEnvelopeWriter reports_;
  std::string text_;  // the text of the report being offered
  std::size_t waitingBytes_ = 0;
  bool refused_ = false;  // the front was offered and refused: retried on the timer
  bool gone_ = false;
  Millis delay_;
  RingQueue<Pending> answers_;             // in the order of their tickets
  std::vector<HeldAnswer> answerTargets_;  // their sequence unused; emptied with answers_
  HeldAnswer TakeAnswer();
  std::uint64_t queued_ = 0;  // envelopes taken as TAVRO_NOTIFY_QUEUED so far
  std::uint64_t raised_ = 0;  // of those, raised by the component
  // Answers waiting for raised_ to reach their queued_ count (after). One waits for every
  // envelope in the component's queue, so it is kept small: what answers of one link and
  // connection share is kept once, in targets_.
  struct WaitingRaise {
    std::uint64_t after;
    std::uint32_t sequence;
    std::uint32_t target;  // in targets_
  };
  RingQueue<WaitingRaise> raising_;
  std::vector<HeldAnswer> targets_;  // their sequence unused; emptied with raising_
  // The place in targets of one like answer, which is added if none is there yet.
  static std::uint32_t TargetOf(std::vector<HeldAnswer>& targets, const HeldAnswer& answer);
  void PushRaising(std::uint64_t after, HeldAnswer answer);
  HeldAnswer TakeRaising();
};

}  // namespace tavro::driver
