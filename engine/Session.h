// One client connection: its socket, its read loop, its write queue, its bind state and the
// deliver_sm it has sent and not yet seen answered.
#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ByteStream.h"
#include "engine/DeliverWindow.h"
#include "engine/EventLog.h"
#include "engine/Faults.h"
#include "engine/Observer.h"
#include "engine/Options.h"
#include "engine/Router.h"
#include "engine/Stats.h"
#include "smpp/Codec.h"

namespace tavro::engine {

class Session : public std::enable_shared_from_this<Session> {
 public:
  using Clock = std::chrono::steady_clock;

  Session(ByteStream stream, Router& router, const Options& options, EventLog& log, Stats& stats);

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
  void Tick(Clock::time_point now);

  // For the web inbox (RuntimeControl.cpp).
  SessionInfo Info() const;
  // Stops answering anything, or answers again and sends what waited meanwhile.
  void SetSilent(bool silent);

 private:
  enum class BindKind { None, Transmitter, Receiver, Transceiver };

  // After the TLS handshake (at once for plain TCP): the faults that act on a new link, then reading.
  void Begin();
  void DoRead();
  void OnRead(const std::error_code& ec, std::size_t size);
  // Handles what has been read, writes the answers, and reads on unless something holds it.
  void ContinueReading();
  void ProcessPdus();
  void Handle(smpp::Pdu& pdu);
  void HandleBind(const smpp::Pdu& pdu);
  // A bind refused for its credentials: answered after a delay that grows with each failure,
  // with nothing more read meanwhile; the last one allowed closes the link.
  void RefuseBindLater(const smpp::Pdu& resp);
  void ReleaseBindAnswer();
  void HandleSubmit(smpp::Pdu& pdu);
  void AcceptSubmit(smpp::Pdu& pdu);
  // The client's own deliveries are backing up: hold its submits until they flow again.
  bool Congested() const;
  std::size_t CongestedBacklog() const;
  void ResumeParked();
  void HandleDeliverResp(const smpp::Pdu& pdu);
  void AfterBind();
  bool HostileAnswer(const smpp::Pdu& submit);

  void Send(const smpp::Pdu& pdu);
  void SendRaw(std::string_view bytes);
  void SendDeliver(Delivery&& delivery);
  void PumpBacklog();
  // Output waits to be written up to a bound: beyond it no more deliver_sm are queued for writing.
  bool OutputFull() const;
  void Flush();
  void OnWritten(const std::error_code& ec);
  // Stops reading, lets what is queued go out, then stops.
  void CloseAfterFlush(std::string reason);
  // Everything is written: closes (TLS: after close_notify).
  void FinishClose();
  void Event(const std::string& text);
  // A line this session's peer could cause once per PDU (rate-limited).
  void Repeated(Repeat kind, const std::string& text);
  // The bind timeout until the session binds, the idle timeout after: one deadline at a time.
  void ArmDeadline(Clock::time_point at);
  void OnDeadline();

  ByteStream stream_;
  bool tlsReady_ = false;  // the TLS handshake is done
  Router& router_;
  const Options& options_;
  EventLog& log_;
  Stats& stats_;
  std::uint64_t id_ = 0;
  std::string prefix_;  // "session 3: "
  std::string peer_;    // "127.0.0.1:50412"

  smpp::Decoder decoder_;
  std::vector<char> readBuffer_;
  bool reading_ = false;
  bool readPaused_ = false;  // too much unwritten output: wait for the writer
  std::string pending_;      // encoded PDUs waiting for the writer
  std::string writing_;      // the bytes of the write in flight
  bool writeInFlight_ = false;
  bool batching_ = false;  // inside a read: flush once at the end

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

  asio::steady_timer deadline_;
  asio::steady_timer bindDelay_;
  std::optional<asio::ip::address> peerAddress_;
  unsigned failedBinds_ = 0;
  std::string heldBindAnswer_;  // while set, no further PDU is handled
  Clock::time_point lastRead_{};

  bool closing_ = false;
  Clock::time_point closingSince_{};
  std::string closeReason_;
  bool stopped_ = false;
};

}  // namespace tavro::engine
