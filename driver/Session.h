// One SMPP 3.4 link of one driver instance: what the host asked for ("connect", "disconnect",
// messages) and the link's settings, tied to the parts that do it. The Link keeps the
// connection, bind and backoff (a transmitter+receiver link has two), and its RequestWindow the
// requests written on it; the SessionSender takes the messages to it and tells how each ended,
// and the SessionReceiver turns receipts and incoming messages into envelopes. The session
// itself keeps the connection's state machine: bind, unbind, retries and their end. Each part
// owns its own deadline.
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
#include "driver/SessionEvents.h"
#include "driver/SessionReceiver.h"
#include "driver/SessionSender.h"
#include "smpp/Pdu.h"

namespace tavro::driver {

class Session final : private LinkHandler,
                      private ReceiptBook::Sink,
                      private SessionReceiver::Owner,
                      private SessionSender::Owner {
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
  void Flush() override;
  // Closes everything without a word (process exit).
  void Shutdown();
  // The component raised that many of the envelopes queued for its thread: the answers to the
  // SMSC that waited for them go.
  void Raised(std::uint64_t count) { backlog_.Raised(count); }
  // The component is gone (DriverNotify answered TAVRO_NOTIFY_GONE): nothing is reported any
  // more, the links unbind as on "disconnect" and are not opened again, and receipts for this
  // instance's messages wait in its owner's inbox in the receipt store (none is raised by
  // another instance).
  bool Retired() const override { return retired_; }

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
  void Protocol(const std::string& text) override;
  // Every notification goes this way, so that none overtakes one the component refused.
  // False when it was dropped because the component is gone.
  bool Notify(const char* command, const std::string& payload) override;
  // Told by the backlog when the component is found gone; Retire follows on the next turn.
  void OnGone();
  void Retire();
  // Holds or releases reading on every link while the notifications waiting for the component
  // are crowded.
  void HoldReading(bool hold) override;

  // LinkHandler.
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
  void OnSubmitResp(Link& link, const smpp::Pdu& resp, const Request& request) override {
    sending_.OnSubmitResp(link, resp, request);
  }
  void OnSubmitFailed(Link&, const Request& request, const std::string& reason) override {
    sending_.Finish(request.message, false, reason);
  }
  void OnDeliver(Link& link, const smpp::Pdu& pdu) override { receiving_.OnDeliver(link, pdu); }
  void OnProtocol(const std::string& text) override { Protocol(text); }
  void OnRoom(Link& link) override { Pump(link); }

  // Submits go on the transceiver, or on the transmitter once both sessions are bound.
  void Pump(Link& link);
  // SessionReceiver::Owner and SessionSender::Owner.
  void NoteCongestion(const smpp::TlvList& tlvs) override { sending_.NoteCongestion(tlvs, false); }
  ProtocolLog& Log() override { return *log_; }
  ReceiptTracker::Handle TrackReceipts(std::string callbackId, std::size_t parts, Clock::time_point now,
                                       std::uint64_t recipient) override {
    return receiving_.Track(std::move(callbackId), parts, now, recipient);
  }

  // ReceiptBook::Sink: reports for this instance's messages that came by another way.
  bool RaiseReport(const ReceiptTracker::Report& report, const std::string& originator,
                   const std::string& recipient) override {
    return receiving_.NotifyReport(report, originator, recipient);
  }
  void StoreTrouble(const std::string& text) override { Notify("unknownError", text); }
  void ReportsExpired(const std::string& text) override { Notify("reportsExpired", text); }
  void Answer(NotificationBacklog::Trail& trail, HeldAnswer answer) override {
    trail.Answer(backlog_, std::move(answer));
  }
  void LookupsCrowded(bool crowded) override {
    lookupsCrowded_ = crowded;
    HoldReading(crowded);
  }
  void Persisting(std::uint64_t message) override { sending_.Persisting(message); }
  void Persisted(std::uint64_t message, const std::string& detail) override { sending_.Finish(message, true, detail); }

  asio::io_context& io_;
  Config config_;
  std::shared_ptr<SessionEvents> events_;
  NotificationBacklog backlog_;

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

  SessionReceiver receiving_;
  SessionSender sending_;

  Link link_;                       // the transceiver, or the transmitter of a transmitter+receiver link
  std::unique_ptr<Link> receiver_;  // made for the first transmitter+receiver link
  bool split_ = false;              // the current attempt binds transmitter and receiver
};

}  // namespace tavro::driver
