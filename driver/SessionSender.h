// A session's sending side: accepted messages into its SendQueue, their parts onto the link as
// submit_sm while the window allows, what each submit_sm_resp means for its message (its
// receipts entered in the ReceiptBook, a throttled part written again, a refusal), the
// SMSC's congestion, and the one place where a message ends with "sendSuccess" or
// "sendFailed". What it tells the host goes through its session (Owner). I/O thread only.
#pragma once

#include <asio.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "driver/Clock.h"
#include "driver/Config.h"
#include "driver/Link.h"
#include "driver/MessageLedger.h"
#include "driver/NotificationBacklog.h"
#include "driver/OutgoingMessage.h"
#include "driver/ProtocolLog.h"
#include "driver/ReceiptBook.h"
#include "driver/ReceiptTracker.h"
#include "driver/SendQueue.h"
#include "driver/SessionEvents.h"
#include "smpp/Pdu.h"

namespace tavro::driver {

class SessionSender {
 public:
  using Clock = IoClock;

  // What the sending side asks of its session.
  class Owner {
   public:
    virtual ~Owner() = default;
    // The session's one way to the host (false: dropped, the component is gone).
    virtual bool Notify(const char* command, const std::string& payload) = 0;
    // Holds or releases reading on every link while notifications are crowded.
    virtual void HoldReading(bool hold) = 0;
    // Writes what the window allows and starts the links' writes (a pause of the queue ended).
    virtual void Flush() = 0;
    // The link's protocol log, as the settings of the last "connect" made it.
    virtual ProtocolLog& Log() = 0;
    // Opens the tracking of an accepted message's receipts (ReceiptTracker::Open), which the
    // receiving side then watches.
    virtual ReceiptTracker::Handle TrackReceipts(std::string callbackId, std::size_t parts, Clock::time_point now,
                                                 std::uint64_t recipient) = 0;
  };

  // transmitter: the link the submits go on; book: where their receipts are entered.
  SessionSender(asio::io_context& io, const Config& config, Owner& owner, NotificationBacklog& backlog,
                SessionEvents& events, ReceiptBook& book, Link& transmitter);
  SessionSender(const SessionSender&) = delete;
  SessionSender& operator=(const SessionSender&) = delete;

  // An accepted message into the queue; notConnected, when not empty, ends it at once with
  // that reason (the session is not trying to connect).
  void Submit(OutgoingMessage message, std::string_view notConnected);
  // Writes what waits while the window has room; the session calls it only once it is bound.
  void Pump();
  void OnSubmitResp(Link& link, const smpp::Pdu& resp, const Request& request);
  // The SMSC's congestion_state (SMPP 5.0) in what it sent: from 90 on the link slows down, to a
  // tenth at 100, within throughput (or, without one, within the window). A submit_sm_resp
  // without it says the congestion is over.
  void NoteCongestion(const smpp::TlvList& tlvs, bool submitResponse);
  // The link is bound: the queue goes on, at the full rate.
  void OnBound();
  void OnLinkClosed() { queue_.OnLinkClosed(); }
  // The throughput of the settings of a new "connect".
  void SetRate(unsigned throughput) { queue_.SetRate(throughput); }
  // Ends message key: "sendSuccess" (ok) or "sendFailed", with detail.
  void Finish(std::uint64_t key, bool ok, std::string_view detail);
  // The entry of message is on its way to the receipt store: its "sendSuccess" keeps its place.
  void Persisting(std::uint64_t message);
  // Ends the messages waiting for an answer on the transmitter, and those still in the queue.
  void FailOutstanding(const std::string& reason);
  void FailQueued(const std::string& reason);

 private:
  void WriteSubmit(const PartRef& ref, const MessageLedger::Entry& entry, Clock::time_point now);
  void SetCongestionShare(unsigned percent);

  const Config& config_;
  Owner& owner_;
  NotificationBacklog& backlog_;
  SessionEvents& events_;
  ReceiptBook& book_;
  Link& link_;

  SendQueue queue_;
  smpp::Pdu submit_;                // reused for every submit_sm, so its strings keep their capacity
  unsigned congestionShare_ = 100;  // percent of the rate (or window) the SMSC's congestion leaves

  // Reused for every notification, so that their texts need no memory of their own:
  // "sendSuccess"/"sendFailed" and a long message's ids.
  std::string notice_;
  std::string ids_;
};

}  // namespace tavro::driver
