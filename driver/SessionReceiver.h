// A session's receiving side: deliver_sm and data_sm read as a delivery receipt or as an
// incoming message and answered once the component has taken what they caused, the session's
// ReceiptBook with the deadline of its held receipts and of the sweep of old entries, long
// messages joined from their parts, and the buffers their envelopes and texts are written into,
// reused for every one. What it tells the host goes through its session (Owner), which keeps
// the notifications in order. I/O thread only.
#pragma once

#include <asio.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "driver/Clock.h"
#include "driver/Config.h"
#include "driver/Deadline.h"
#include "driver/Link.h"
#include "driver/NotificationBacklog.h"
#include "driver/ReceiptBook.h"
#include "driver/ReceiptTracker.h"
#include "driver/SessionEvents.h"
#include "smpp/Pdu.h"
#include "smpp/Text.h"

namespace tavro::driver {

class SessionReceiver {
 public:
  using Clock = IoClock;

  // What the receiving side asks of its session.
  class Owner {
   public:
    virtual ~Owner() = default;
    // The session's one way to the host (false: dropped, the component is gone).
    virtual bool Notify(const char* command, const std::string& payload) = 0;
    // Something the SMSC did wrong, logged and told the host.
    virtual void Protocol(const std::string& text) = 0;
    // Holds or releases reading on every link while notifications are crowded.
    virtual void HoldReading(bool hold) = 0;
    // The component is gone: nothing is reported any more.
    virtual bool Retired() const = 0;
    // The SMSC's congestion_state in a deliver_sm or data_sm, for the sending side.
    virtual void NoteCongestion(const smpp::TlvList& tlvs) = 0;
  };

  // login: whose user owns what arrives; transmitter: the link whose submits, while any wait
  // for their answer, let a receipt that matches nothing yet wait for them. sink: where the
  // book's reports and troubles go; instance: the component's instance number, for the
  // book's default owner name (negative: none).
  SessionReceiver(asio::io_context& io, const Config& config, Owner& owner, NotificationBacklog& backlog,
                  ReceiptBook::Sink& sink, const Login& login, Link& transmitter, std::int32_t instance);
  SessionReceiver(const SessionReceiver&) = delete;
  SessionReceiver& operator=(const SessionReceiver&) = delete;

  ReceiptBook& Book() { return book_; }
  ReceiptTracker& Receipts() { return receipts_; }

  // The limits of the settings of a new "connect" for receipts and for parts waiting to be joined.
  void SetLimits(const Config& config);
  // The system_id of a bind_*_resp: the Operator of incoming envelopes. The receiver's name is
  // the one of what arrives; a transmitter's serves until then.
  void NameOperator(const std::string& systemId, bool receives) {
    if (receives || smscId_.empty()) smscId_ = systemId;
  }
  const std::string& Operator() const { return smscId_; }

  // deliver_sm or data_sm on link; answered here, now or once its notifications were taken.
  void OnDeliver(Link& link, const smpp::Pdu& pdu);
  // A report for one of this instance's messages, as an envelope for the host (false: not raised).
  bool NotifyReport(const ReceiptTracker::Report& report, std::string_view originator, std::string_view recipient);
  // Opens the tracking of an accepted message's receipts (ReceiptTracker::Open) and watches it.
  ReceiptTracker::Handle Track(std::string callbackId, std::size_t parts, Clock::time_point now,
                               std::uint64_t recipient);
  // Process exit: no more deadlines.
  void Stop() { receiptsDue_.Cancel(); }

 private:
  // Writes deliver_sm_resp and data_sm_resp that waited for their notifications to be taken.
  struct AnswerWriter final : HeldAnswer::Writer {
    void Write(const HeldAnswer& answer) override;
  };

  void HandleReceipt(const smpp::ShortMessage& sm, ReceiptTracker::Ids ids, std::uint8_t state);
  void HandleIncoming(const smpp::ShortMessage& sm);
  void WatchReceipts(Clock::time_point now);
  void OnReceiptsDue();

  const Config& config_;
  Owner& owner_;
  NotificationBacklog& backlog_;
  const Login& login_;
  Link& transmitter_;
  std::shared_ptr<AnswerWriter> answers_ = std::make_shared<AnswerWriter>();

  ReceiptBook book_;
  ReceiptTracker& receipts_ = book_.Tracker();
  Deadline receiptsDue_;  // held receipts running out, and the sweep of old entries
  smpp::Reassembler reassembler_;
  std::string smscId_;  // system_id of bind_transceiver_resp: the Operator of incoming envelopes

  // Reused for every notification, so that their texts need no memory of their own: the
  // envelopes of incoming messages (the backlog writes the reports'), the text of an incoming
  // message and its part.
  std::string envelope_;
  std::u16string text_;
  std::string part_;
};

}  // namespace tavro::driver
