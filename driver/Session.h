// One SMPP 3.4 link of one driver instance: what the host asked for ("connect", "disconnect",
// messages) and the link's settings, tied to the parts that do it. The Link keeps the
// connection, bind and backoff (a transmitter+receiver link has two), and its RequestWindow the
// requests written on it; the SendQueue holds the
// messages on their way; receipts and incoming messages are turned into envelopes here. Each
// part owns its own deadline; the session owns the receipts' one.
// Lives on the I/O thread: every member function runs there.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "driver/Clock.h"
#include "driver/Config.h"
#include "driver/Deadline.h"
#include "driver/Link.h"
#include "driver/LinksFile.h"
#include "driver/NotificationBacklog.h"
#include "driver/OutgoingMessage.h"
#include "driver/ReceiptBook.h"
#include "driver/ReceiptTracker.h"
#include "driver/SendQueue.h"
#include "driver/SessionEvents.h"
#include "smpp/Codec.h"
#include "smpp/Pdu.h"
#include "smpp/Text.h"

namespace tavro::driver {

class Session final : private LinkHandler, private ReceiptBook::Sink {
 public:
  using Clock = IoClock;

  // instance: the component's instance number, for the default owner name of the receipt
  // store's entries (negative: none).
  Session(asio::io_context& io, const Config& config, std::shared_ptr<SessionEvents> events,
          std::int32_t instance = -1);
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // "connect": keeps the link up with this login and these settings until Disconnect. Ignored
  // while connecting or online; generation numbers the host's "connect" commands. Settings
  // that could not be read end the attempt at once: "unknownError", "offline", no retry.
  void Connect(const Login& login, LinksFileResult settings, std::uint64_t generation);
  // "disconnect": ends queued messages, unbinds, reports "offline".
  void Disconnect();
  // An accepted message; goes out in order once the link is bound.
  void Submit(OutgoingMessage message);
  // After a batch of commands: writes what the window allows.
  void Flush();
  // Closes everything without a word (process exit).
  void Shutdown();
  // The component raised that many of the envelopes queued for its thread: the answers to the
  // SMSC that waited for them go.
  void Raised(std::uint64_t count) { backlog_.Raised(count); }
  // The component is gone (DriverNotify answered TAVRO_NOTIFY_GONE): nothing is reported any
  // more, the links unbind as on "disconnect" and are not opened again, and receipts for this
  // instance's messages wait in its owner's inbox in the receipt store (none is raised by
  // another instance).
  bool Retired() const { return retired_; }

 private:
  enum class Reported { Offline, Connecting, Online };

  // The link's life as the host sees it (Session.cpp).
  void StartAttempt();
  bool ApplySettings();
  bool CheckLogin();
  void OpenLinks();
  // The other session of a transmitter+receiver link.
  Link* Other(Link& link);
  // Both sessions bound (or the one of a transceiver).
  bool AllBound() const;
  // The state of the link as a whole: the receiver's unbind or drain counts while the
  // transmitter has closed already.
  Link::State LinkState() const;
  void AfterFailure();
  void GiveUp(const std::string& reason);
  void FinishUnbind();
  void CloseLink(const std::string& reasonForMessages);
  void Report(Reported state);
  void Protocol(const std::string& text);
  // Every notification goes this way, so that none overtakes one the component refused.
  // False when it was dropped because the component is gone.
  bool Notify(const char* command, const std::string& payload);
  // Told by the backlog when the component is found gone; Retire follows on the next turn.
  void OnGone();
  void Retire();
  // Holds or releases reading on every link while the notifications waiting for the component
  // are crowded.
  void HoldReading(bool hold);
  // Writes deliver_sm_resp and data_sm_resp that waited for their notifications to be taken.
  struct AnswerWriter final : HeldAnswer::Writer {
    void Write(const HeldAnswer& answer) override;
  };

  // LinkHandler (Session.cpp, SessionSend.cpp, SessionReceive.cpp).
  void OnRetryDue(Link& link) override;
  void OnAttemptFailed(Link& link, const std::string& reason) override;
  void OnTlsFailed(Link& link, const TlsFailure& failure) override;
  void OnBindResp(Link& link, const smpp::Pdu& resp) override;
  void OnBindUnusable(Link& link, const std::string& reason) override;
  void OnNoResponse(Link& link, const char* what) override;
  void OnLost(Link& link, const std::string& reason) override;
  void OnPeerUnbind(Link& link) override;
  void OnDrained(Link& link) override;
  void OnUnbound(Link& link) override;
  void OnSubmitResp(Link& link, const smpp::Pdu& resp, const Request& request) override;
  void OnSubmitFailed(Link& link, const Request& request, const std::string& reason) override;
  void OnDeliver(Link& link, const smpp::Pdu& pdu) override;
  void OnProtocol(const std::string& text) override { Protocol(text); }
  void OnRoom(Link& link) override { Pump(link); }

  // Sending (SessionSend.cpp).
  void Pump(Link& link);
  void WriteSubmit(Link& link, const PartRef& ref, const MessageLedger::Entry& entry, Clock::time_point now);
  void Finish(std::uint64_t key, bool ok, std::string_view detail);
  // The SMSC's congestion_state (SMPP 5.0) in what it sent: from 90 on the link slows down, to a
  // tenth at 100, within throughput (or, without one, within the window). A submit_sm_resp
  // without it says the congestion is over.
  void NoteCongestion(const smpp::TlvList& tlvs, bool submitResponse);
  void SetCongestionShare(unsigned percent);
  void FailOutstanding(const std::string& reason);
  void FailQueued(const std::string& reason);

  // Receiving (SessionReceive.cpp).
  void HandleReceipt(const smpp::ShortMessage& sm, ReceiptTracker::Ids ids, std::uint8_t state);
  void HandleIncoming(const smpp::ShortMessage& sm);
  bool NotifyReport(const ReceiptTracker::Report& report, std::string_view originator, std::string_view recipient);
  // ReceiptBook::Sink: reports for this instance's messages that came by another way.
  bool RaiseReport(const ReceiptTracker::Report& report, const std::string& originator,
                   const std::string& recipient) override {
    return NotifyReport(report, originator, recipient);
  }
  void StoreTrouble(const std::string& text) override;
  void ReportsExpired(const std::string& text) override { Notify("reportsExpired", text); }
  void Answer(NotificationBacklog::Trail& trail, HeldAnswer answer) override {
    trail.Answer(backlog_, std::move(answer));
  }
  void LookupsCrowded(bool crowded) override {
    lookupsCrowded_ = crowded;
    HoldReading(crowded);
  }
  void Persisting(std::uint64_t message) override;
  void Persisted(std::uint64_t message, const std::string& detail) override { Finish(message, true, detail); }
  void WatchReceipts(Clock::time_point now);
  void OnReceiptsDue();

  asio::io_context& io_;
  Config config_;
  std::shared_ptr<SessionEvents> events_;
  NotificationBacklog backlog_;
  std::shared_ptr<AnswerWriter> answers_ = std::make_shared<AnswerWriter>();

  Reported reported_ = Reported::Offline;
  bool wanted_ = false;               // told "connect" and not "disconnect"
  bool reconnectAfterClose_ = false;  // "connect" came while an unbind was under way
  std::uint64_t generation_ = 0;
  Login login_;
  std::optional<LinksFileResult> nextSettings_;  // of the last "connect", taken by its first attempt
  std::string linkName_;                         // "server:port user", for the log
  std::shared_ptr<ProtocolLog> log_ = std::make_shared<ProtocolLog>();
  std::string gaveUpReason_;
  bool retired_ = false;
  bool lookupsCrowded_ = false;  // the book's receipts waiting for the store are many
  Deadline retire_;              // the links' end after the component was found gone
  // The log file could not be written: the host hears of it once, on the next turn.
  std::string logTrouble_;
  Deadline logTroubleDue_;

  SendQueue queue_;
  smpp::Pdu submit_;                // reused for every submit_sm, so its strings keep their capacity
  unsigned congestionShare_ = 100;  // percent of the rate (or window) the SMSC's congestion leaves

  ReceiptBook book_;
  ReceiptTracker& receipts_ = book_.Tracker();
  Deadline receiptsDue_;  // held receipts running out, and the sweep of old entries
  smpp::Reassembler reassembler_;
  std::string smscId_;  // system_id of bind_transceiver_resp: the Operator of incoming envelopes

  // Reused for every notification, so that their texts need no memory of their own: the
  // envelopes of incoming messages (the backlog writes the reports'), the text of an incoming
  // message and its part, "sendSuccess"/"sendFailed" and a long message's ids.
  std::string envelope_;
  std::u16string text_;
  std::string part_;
  std::string notice_;
  std::string ids_;

  Link link_;                       // the transceiver, or the transmitter of a transmitter+receiver link
  std::unique_ptr<Link> receiver_;  // made for the first transmitter+receiver link
  bool split_ = false;              // the current attempt binds transmitter and receiver
};

}  // namespace tavro::driver
