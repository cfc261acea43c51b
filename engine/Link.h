// The bytes of one client connection: the TLS handshake, the read loop that cuts the stream into
// PDUs, the batched writes (one write in flight, encoded PDUs accumulating behind it) and the
// close, with TLS close_notify. What the PDUs mean is for its LinkHandler (the Session) to say.
//
// The link never ends itself: every ending (the peer closed, an I/O error, a failed handshake,
// a close that is done or that the peer holds up too long) is a call to the handler, which stops
// the link (Close). Engine thread only.
#pragma once

#include <asio/ip/address.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ByteStream.h"
#include "engine/Clock.h"
#include "smpp/Codec.h"
#include "smpp/Pdu.h"

namespace tavro::engine {

class LinkHandler {
 public:
  virtual ~LinkHandler() = default;
  // The link can be read: after the TLS handshake, at once for plain TCP. The handler starts the
  // reading (Link::StartReading) or ends the link.
  virtual void OnLinkReady() = 0;
  // A whole PDU, read while the link is neither closing nor held.
  virtual void OnPdu(smpp::Pdu& pdu) = 0;
  // A whole PDU whose body cannot be read (error says why); the stream goes on after it.
  virtual void OnMalformedPdu(const smpp::DecodeError& error) = 0;
  // A command_length no PDU may have: nothing after it can be read. The handler closes the link.
  virtual void OnBadLength(const smpp::DecodeError& error) = 0;
  // A write has completed (Link::Written counts it): room for output that waited for it.
  virtual void OnOutputWritten() = 0;
  // The link has ended, for reason ("peer closed the link", ...): the handler stops it.
  virtual void OnLinkEnded(const std::string& reason) = 0;
};

class Link {
 public:
  // stream: an accepted connection. Reads go in small chunks until ReadInLargeChunks.
  Link(ByteStream stream, LinkHandler& handler, Clock& clock);
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Starts the TLS handshake (plain TCP: OnLinkReady at once). owner is kept alive by every
  // operation under way, so the handler (which owns the link) outlives their completions.
  void Start(const std::shared_ptr<void>& owner);
  void StartReading();
  // After the bind: more is read at a time.
  void ReadInLargeChunks();
  // Held, the link handles no further PDU and reads nothing more; released, it goes on with
  // what it had read.
  void HoldReading(bool hold);

  bool Tls() const { return stream_.Tls(); }
  // "TLSv1.3 TLS_AES_256_GCM_SHA384" once the handshake is done, with the subject of the
  // client's certificate when it showed one.
  std::string TlsDescription();
  // "127.0.0.1:50412", empty when the socket could not say.
  const std::string& Peer() const { return peer_; }
  const std::optional<asio::ip::address>& PeerAddress() const { return peerAddress_; }
  // When anything was last read (the start of the clock for an idle link).
  Clock::TimePoint LastRead() const { return lastRead_; }
  asio::any_io_executor Executor() { return stream_.Socket().get_executor(); }

  // Queued for writing; written at once unless the link is handling what it read, in which
  // case everything queued meanwhile goes out in one write at the end.
  void Send(const smpp::Pdu& pdu);
  void SendRaw(std::string_view bytes);
  // An encoded PDU, written with this sequence number.
  void SendNumbered(std::string_view pdu, std::uint32_t sequence);
  // Octets queued and not yet written.
  std::size_t Unwritten() const { return pending_.size() + writing_.size(); }
  // Octets written so far (whole writes done), and queued so far, since the link began.
  std::uint64_t Written() const { return written_; }
  std::uint64_t Queued() const { return written_ + Unwritten(); }
  // So much output waits for the peer that no more deliveries should be queued for it, nor new
  // submits taken. The link reads on until twice as much waits.
  bool OutputFull() const;

  // Stops reading, lets what is queued go out, then ends (TLS: after close_notify).
  void CloseAfterFlush(std::string reason);
  bool Closing() const { return closing_; }
  // Once a second: ends a close that the peer holds up.
  void Tick(Clock::TimePoint now);
  // Closes the connection at once; nothing more is read, written or reported.
  void Close();

 private:
  void DoRead();
  void OnRead(const std::error_code& ec, std::size_t size);
  // Handles what has been read, writes the answers, and reads on unless something holds it.
  void Consume();
  void HandlePdus();
  void Flush();
  void OnWritten(const std::error_code& ec);
  // Everything is written: ends (TLS: after close_notify).
  void FinishClose();

  ByteStream stream_;
  LinkHandler& handler_;
  Clock& clock_;
  std::weak_ptr<void> owner_;
  std::string peer_;
  std::optional<asio::ip::address> peerAddress_;
  bool tlsReady_ = false;  // the TLS handshake is done

  smpp::Decoder decoder_;
  std::vector<char> readBuffer_;
  bool reading_ = false;
  bool readPaused_ = false;  // too much unwritten output: wait for the writer
  bool held_ = false;
  Clock::TimePoint lastRead_{};
  std::string pending_;  // encoded PDUs waiting for the writer
  std::string writing_;  // the bytes of the write in flight
  bool writeInFlight_ = false;
  std::uint64_t written_ = 0;
  bool batching_ = false;  // inside a read: flush once at the end

  bool closing_ = false;
  Clock::TimePoint closingSince_{};
  std::string closeReason_;
  bool closed_ = false;
};

}  // namespace tavro::engine
