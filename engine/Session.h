// One client connection as the SMSC sees it: its bind (and the guard against guessing
// passwords), its submits (faults, hostile modes, held back while its own deliveries back up),
// and the deliver_sm it is sent, within its window and in order. The bytes, the TLS and the
// close are its Link's.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "engine/ByteStream.h"
#include "engine/Clock.h"
#include "engine/DeliverWindow.h"
#include "engine/EventLog.h"
#include "engine/Faults.h"
#include "engine/Link.h"
#include "engine/Observer.h"
#include "engine/Options.h"
#include "engine/Router.h"
#include "engine/Stats.h"
#include "engine/Timer.h"
#include "smpp/Codec.h"

namespace tavro::engine {

class Session : public std::enable_shared_from_this<Session>, private LinkHandler {
 public:
  Session(ByteStream stream, Router& router, const Options& options, EventLog& log, Stats& stats, Clock& clock);

  void Start(std::uint64_t id);
  // Ends the session at once: the one place that tears it down.
  void Stop(const std::string& reason);

  std::uint64_t Id() const { return id_; }
  std::optional<std::size_t> Account() const { return account_; }
  // Bound as receiver or transceiver, and still answering and open.
  bool CanReceive() const;
  // Sends now, or as soon as the window has room.
  void Enqueue(Delivery&& delivery);
  // Deliveries waiting for room in the window.
  std::size_t Backlog() const { return backlog_.size(); }
  // Octets this session holds: its backlog and the submits it holds back.
  std::size_t HeldBytes() const { return backlogBytes_ + parkedBytes_; }
  // Once a second: reports deliver_sm left unanswered, ends a close that the peer holds up.
  void Tick(Clock::TimePoint now);
  // Octets of this session's output written so far (see ResponseMark).
  std::uint64_t OutputWritten() const { return link_.Written(); }
  // The response that the first waiting delivery waited for has been written (or never will be).
  void Resume();

  // For the web inbox (RuntimeControl.cpp).
  SessionInfo Info() const;
  // Stops answering anything, or answers again and sends what waited meanwhile.
  void SetSilent(bool silent);

 private:
  enum class BindKind { None, Transmitter, Receiver, Transceiver };

  // What the link reports (Session.cpp).
  void OnLinkReady() override;
  void OnPdu(smpp::Pdu& pdu) override;
  void OnMalformedPdu(const smpp::DecodeError& error) override;
  void OnBadLength(const smpp::DecodeError& error) override;
  void OnOutputWritten() override;
  void OnLinkEnded(const std::string& reason) override { Stop(reason); }

  // The faults that count PDUs, after each one.
  void AfterPdu();
  void Handle(smpp::Pdu& pdu);
  void Event(const std::string& text);
  // A line this session's peer could cause once per PDU (rate-limited).
  void Repeated(Repeat kind, const std::string& text);
  // The bind timeout until the session binds, the idle timeout after: one deadline at a time.
  void ArmDeadline(Clock::TimePoint at);
  void OnDeadline();

  // Binds (SessionBind.cpp).
  void HandleBind(const smpp::Pdu& pdu);
  // A bind refused for its credentials: answered after a delay that grows with each failure,
  // with nothing more read meanwhile; the last one allowed closes the link.
  void RefuseBindLater(const smpp::Pdu& resp);
  void ReleaseBindAnswer();
  void AfterBind();

  // Submits (SessionSubmit.cpp).
  void HandleSubmit(smpp::Pdu& pdu);
  void AcceptSubmit(smpp::Pdu& pdu);
  bool HostileAnswer(const smpp::Pdu& submit);
  // The client's own deliveries are backing up: hold its submits until they flow again.
  bool Congested() const;
  std::size_t CongestedBacklog() const;
  void ResumeParked();

  // Deliveries (SessionDeliver.cpp).
  void HandleDeliverResp(const smpp::Pdu& pdu);
  void SendDeliver(Delivery&& delivery);
  void PumpBacklog();
  // The submit_sm_resp that delivery is about has been written (or never will be). One that
  // this session wrote is ahead of it in the same output.
  bool ResponseWritten(const Delivery& delivery) const;
  // Until then the backlog waits; the router calls Resume.
  void WaitForResponse(const Delivery& delivery);
  // Deliveries its client never answered, not sent again: their octets are released.
  void GaveUp(DeliverWindow::GivenUp&& gone);

  Link link_;
  Router& router_;
  const Options& options_;
  EventLog& log_;
  Stats& stats_;
  Clock& clock_;
  std::uint64_t id_ = 0;
  std::string prefix_;  // "session 3: "

  BindKind bind_ = BindKind::None;
  std::optional<std::size_t> account_;
  SubmitFaults faults_;
  std::uint64_t pdus_ = 0;
  bool muted_ = false;  // --stop-answering-after reached
  bool truncated_ = false;

  DeliverWindow window_;
  std::deque<Delivery> backlog_;
  std::deque<smpp::Pdu> parked_;  // submits held back while Congested(), in arrival order
  std::size_t backlogBytes_ = 0;
  std::size_t parkedBytes_ = 0;
  bool backlogDropReported_ = false;
  std::uint64_t waitingFor_ = 0;  // the session whose response the backlog's first delivery waits for

  Timer deadline_;
  Timer bindDelay_;
  unsigned failedBinds_ = 0;
  std::string heldBindAnswer_;  // while set, no further PDU is handled

  bool stopped_ = false;
};

}  // namespace tavro::engine
