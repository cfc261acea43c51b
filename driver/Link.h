// One SMPP link of a session: connecting (with its timeout), binding, the probe of a quiet link,
// unbinding, waiting out the backoff before the next attempt, and the byte stream with its
// reads and batched writes. The requests it writes wait in its RequestWindow. It owns one
// deadline for its state (backoff, connect, unbind, drain, the idle probe).
//
// What happens on the link goes to its LinkHandler, which decides what it means for the
// messages and the host and tells the link what to do next. The link never ends itself: every
// ending is a call to the handler, and the handler closes it (Close) or lets it unbind.
// I/O thread only.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "driver/ByteStream.h"
#include "driver/Clock.h"
#include "driver/Config.h"
#include "driver/Deadline.h"
#include "driver/ProtocolLog.h"
#include "driver/RequestWindow.h"
#include "driver/SessionEvents.h"
#include "smpp/Codec.h"
#include "smpp/Pdu.h"

namespace tavro::driver {

class Link;

class LinkHandler {
 public:
  virtual ~LinkHandler() = default;
  // The backoff after a failure has passed: time for the next attempt (Link::Open).
  virtual void OnRetryDue(Link& link) = 0;
  // The attempt failed before the bind was answered (no connection, connect timeout, the link
  // broke while binding); reason is for the messages, none of which can be on this link.
  virtual void OnAttemptFailed(Link& link, const std::string& reason) = 0;
  // The TLS handshake failed; failure.certificate when the server's certificate did not verify.
  virtual void OnTlsFailed(Link& link, const TlsFailure& failure) = 0;
  // bind_*_resp, whatever its status; with ESME_ROK the link is bound already.
  virtual void OnBindResp(Link& link, const smpp::Pdu& resp) = 0;
  // The bind was answered with generic_nack or a response that cannot be read (reported
  // already through OnProtocol).
  virtual void OnBindUnusable(Link& link, const std::string& reason) = 0;
  // No answer to bind or enquire_link in time (what: the request's name).
  virtual void OnNoResponse(Link& link, const char* what) = 0;
  // The bound link broke: closed by the peer, an I/O error, bytes that are not SMPP.
  virtual void OnLost(Link& link, const std::string& reason) = 0;
  // The SMSC unbound a bound link; unbind_resp is on its way, then OnDrained.
  virtual void OnPeerUnbind(Link& link) = 0;
  virtual void OnDrained(Link& link) = 0;
  // The unbind of Unbind has ended: answered, timed out, or the link broke meanwhile.
  virtual void OnUnbound(Link& link) = 0;

  // Answers to the submits of Submit. Failed: generic_nack, an answer that cannot be read, or
  // no answer in time; reason says which for the host.
  virtual void OnSubmitResp(Link& link, const smpp::Pdu& resp, const Request& request) = 0;
  virtual void OnSubmitFailed(Link& link, const Request& request, const std::string& reason) = 0;
  // deliver_sm or data_sm; the handler answers it (Write).
  virtual void OnDeliver(Link& link, const smpp::Pdu& pdu) = 0;
  // Something the SMSC did wrong that the host should hear of.
  virtual void OnProtocol(const std::string& text) = 0;
  // The window has room and the link is bound: write what waits (Submit), without StartWrite.
  virtual void OnRoom(Link& link) = 0;
};

// What a link binds as: both ways, or one of the two sessions of a transmitter+receiver link.
enum class BindRole { Transceiver, Transmitter, Receiver };

// How the next attempts of a link go: its bind, its TLS, and where it logs.
struct LinkSetup {
  BindRole role = BindRole::Transceiver;
  TlsSetup tls;
  std::shared_ptr<ProtocolLog> log = std::make_shared<ProtocolLog>();
};

class Link {
 public:
  using Clock = IoClock;
  enum class State { Idle, Waiting, Connecting, Binding, Bound, Unbinding, Draining };

  Link(asio::io_context& io, const Config& config, LinkHandler& handler);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  State GetState() const { return state_; }
  bool IsBound() const { return state_ == State::Bound; }
  // Bound, and its writes still go through: new submits and answers may be written.
  bool Writable() const { return state_ == State::Bound && !WriteFailed(); }
  // A write failed: the link only reads what the SMSC sent before it ends.
  bool WriteFailed() const { return conn_ && conn_->writeFailed; }
  BindRole Role() const { return setup_.role; }
  // "bind_transceiver", "bind_transmitter" or "bind_receiver".
  const char* BindName() const;
  std::uint32_t BindCommand() const;
  ProtocolLog& Log() { return *setup_.log; }

  // Takes the setup and the window and timeout of the config (read again from it) for the
  // attempts from now on. Only between attempts (Idle or Waiting).
  void Setup(LinkSetup setup);

  // Resolves, connects and binds with this login.
  void Open(const Login& login);
  // Waits the backoff delay of the next attempt, then OnRetryDue.
  void RetryLater();
  // The next RetryLater waits the shortest delay again.
  void ResetBackoff() { attempt_ = 0; }
  // Sends unbind (bound links only); OnUnbound follows.
  void Unbind();
  // Closes the connection at once, dropping unwritten bytes, and becomes Idle. The window is
  // the handler's to clear before (Window().Clear), so that no message goes unanswered.
  void Close();

  // Held: the link reads no more from the SMSC (TCP makes it wait) and its requests do not
  // time out, until released; then it goes on with what it had read already.
  void HoldReading(bool hold);
  bool ReadingHeld() const { return held_; }

  RequestWindow& Window() { return window_; }
  // Writes a submit_sm (numbered here) once the socket takes it, and tracks it.
  void Submit(smpp::Pdu& pdu, const Request& request, Clock::time_point now);
  // Writes a PDU that needs no answer (responses).
  void Write(const smpp::Pdu& pdu) {
    setup_.log->Pdu(true, pdu);
    smpp::Encode(pdu, pending_);
  }
  // Puts what has been written with Submit and Write on the wire.
  void StartWrite();
  // The address the current connection reached; empty without one.
  std::string RemoteAddress() const { return conn_ ? conn_->stream.RemoteAddress() : std::string(); }
  // Numbers the connections of this link: an answer kept for later belongs to one of them.
  std::uint64_t ConnectionNumber() const { return connections_; }
  // Writes the answer to a deliver_sm or data_sm (commandId, sequence) with this status, if that
  // connection is still the link's, and bound or unbinding, with the rest of the batch while the
  // link is handling what it read, else with the other answers written before the I/O loop's
  // next turn.
  void Answer(std::uint64_t connection, std::uint32_t commandId, std::uint32_t sequence, std::uint32_t status);

 private:
  // One attempt's connection. Its completions find owner null once the link has let go of it.
  struct Connection {
    Connection(asio::io_context& io, const TlsSetup& tls) : resolver(io), stream(io, tls) {}
    Link* owner = nullptr;
    asio::ip::tcp::resolver resolver;
    ByteStream stream;
    // Decodes where the bytes were read and keeps only an incomplete PDU between reads.
    smpp::Decoder decoder;
    std::string output;  // being written
    bool writing = false;
    bool writeSoon = false;  // a StartWrite is posted for the answers written meanwhile
    bool reading = false;    // a read is under way
    bool heard = false;      // any byte read yet
    bool tlsAnswer = false;  // the last read looked like TLS in answer to a plain bind
    // After a failed write the answers the SMSC sent before are still read, for at most
    // writeFailedUntil; the link ends when the reading does.
    bool writeFailed = false;
    std::string writeError;
    Clock::time_point writeFailedUntil{};
  };

  void Enter(State state, Clock::time_point due = {});
  void OnDue();
  void ArmNext();
  void Fail(const std::string& reason);
  void Refill();

  // Reading and writing (LinkIo.cpp).
  void OnResolved(Connection& conn, const asio::error_code& ec, const ByteStream::Endpoints& endpoints);
  void OnOpened(Connection& conn, const asio::error_code& ec);
  void StartRead(const std::shared_ptr<Connection>& conn);
  void OnRead(const std::shared_ptr<Connection>& conn, const asio::error_code& ec, std::string_view bytes);
  // Handles the PDUs read so far, then reads on unless the link is held.
  void Consume(const std::shared_ptr<Connection>& conn);
  void OnWritten(Connection& conn, const asio::error_code& ec);
  void OnWriteFailed(Connection& conn, const std::string& reason);
  // True, and the link failed, when more waits to be written than the limit allows.
  bool WriteQueueFull();

  // What each PDU from the SMSC means (LinkPdus.cpp).
  void HandlePdu(const smpp::Pdu& pdu);
  void HandleResponse(const smpp::Pdu& pdu);
  void HandleNack(const smpp::Pdu& pdu);
  void HandleBadPdu(const smpp::DecodeError& error);
  void HandlePeerUnbind(const smpp::Pdu& pdu);
  // A request answered without a result: generic_nack, or a response that cannot be read.
  void EndWithoutResult(const Request& request, const std::string& submitReason, const std::string& bindReason);
  void OnExpired(const Request& request);
  void SendBind(const Login& login);
  void SendEnquireLink(Clock::time_point now);

  asio::io_context& io_;
  const Config& config_;
  LinkHandler& handler_;
  LinkSetup setup_;
  Deadline deadline_;
  RequestWindow window_;
  State state_ = State::Idle;
  Login login_;              // of the attempt under way, for its bind
  Clock::time_point due_{};  // of the state's wait: backoff, connect, unbind, drain
  Clock::time_point lastRead_{};
  bool held_ = false;
  bool consuming_ = false;  // in Consume, which writes what waits once the batch is handled
  Clock::time_point heldSince_{};
  unsigned attempt_ = 0;
  std::minstd_rand random_;  // the backoff's jitter: a few bytes, where a Mersenne twister takes 2.5 KiB a link
  std::shared_ptr<Connection> conn_;
  std::uint64_t connections_ = 0;  // opened so far
  std::string pending_;            // encoded PDUs waiting for the socket
  // Decoded into again and again, so the strings of its fields keep their capacity.
  smpp::Pdu pdu_;
  smpp::DecodeError decodeError_;
  std::size_t refill_;  // free window slots that are worth a write in the middle of a read
};

}  // namespace tavro::driver
