// The link's connection: opening it, the read loop, and batched writes.
#include "driver/Link.h"
#include "driver/ReadingProbe.h"
#include "driver/UnitText.h"

namespace tavro::driver {
namespace {

// Room for this many bytes of PDUs stays with a link between its writes.
constexpr std::size_t kKeptOutput = 2 * 1024;

}  // namespace

void Link::OnResolved(Connection& conn, const asio::error_code& ec, const ByteStream::Endpoints& endpoints) {
  if (state_ != State::Connecting) return;
  if (ec) {
    handler_.OnAttemptFailed(*this, "the connection failed");
    return;
  }
  conn.stream.AsyncOpen(endpoints, [conn = conn_](const asio::error_code& error) {
    if (Link* link = conn->owner) link->OnOpened(*conn, error);
  });
}

void Link::OnOpened(Connection& conn, const asio::error_code& ec) {
  if (state_ != State::Connecting) return;
  if (ec) {
    if (const auto& failure = conn.stream.HandshakeFailure()) {
      handler_.OnTlsFailed(*this, *failure);
    } else {
      handler_.OnAttemptFailed(*this, "the connection failed");
    }
    return;
  }
  if (conn.stream.Tls()) setup_.log->At(LogLevel::Debug, [&] { return "TLS established: " + conn.stream.TlsText(); });
  Enter(State::Binding);
  StartRead(conn_);
  SendBind(login_);
  StartWrite();
}

void Link::StartWrite() {
  if (!conn_ || conn_->writing || conn_->writeFailed || pending_.empty() || state_ == State::Connecting) return;
  // Straight to the socket when it takes it (it is non-blocking), so a batch can go out in the
  // middle of a read; whatever does not fit waits for the socket with AsyncWrite. A failure
  // takes the asynchronous road too, which reports it.
  asio::error_code direct;
  const std::size_t written = conn_->stream.WriteNow(asio::buffer(pending_), direct);
  if (!direct) {
    if (written == pending_.size()) {
      pending_.clear();
      // A batch's room is let go: a thousand links would each keep the largest they wrote.
      if (pending_.capacity() > kKeptOutput) std::string().swap(pending_);
      return;
    }
    pending_.erase(0, written);
  }
  Connection& conn = *conn_;
  conn.output.clear();
  conn.output.swap(pending_);
  conn.writing = true;
  conn.stream.AsyncWrite(asio::buffer(conn.output), [conn = conn_](const asio::error_code& ec, std::size_t) {
    conn->writing = false;
    if (Link* link = conn->owner) link->OnWritten(*conn, ec);
  });
}

void Link::OnWritten(Connection& conn, const asio::error_code& ec) {
  if (ec) {
    OnWriteFailed(conn, ec.message());
    return;
  }
  if (state_ == State::Draining && pending_.empty()) {
    handler_.OnDrained(*this);
    return;
  }
  StartWrite();
}

bool Link::WriteQueueFull() {
  const std::size_t waiting = pending_.size() + (conn_ && conn_->writing ? conn_->output.size() : 0);
  if (waiting <= config_.write_queue_limit) return false;
  handler_.OnProtocol("The message engine sent requests faster than it read the answers: more than " +
                      ByteText(config_.write_queue_limit) +
                      " waited to be written to it, so the link was dropped and will be connected again. If this "
                      "keeps happening, ask the message engine's operator why it stops reading from this client.");
  Fail("the message engine did not read what was written to it");
  return true;
}

void Link::OnWriteFailed(Connection& conn, const std::string& reason) {
  if (state_ != State::Binding && state_ != State::Bound && state_ != State::Unbinding) {
    Fail(reason);
    return;
  }
  // A peer that closed the link has usually answered first, and its answers wait in the
  // socket: the messages they accept must not be reported failed. Reading goes on until the
  // socket reports the end, which after a failed write comes at once; the deadline is for a
  // peer that keeps the link half open.
  conn.writeFailed = true;
  conn.writeError = reason;
  conn.writeFailedUntil = Clock::now() + config_.unbind_timeout;
  pending_.clear();
  ArmNext();
}

void Link::StartRead(const std::shared_ptr<Connection>& conn) {
  if (held_) return;  // HoldReading(false) reads on
  conn->reading = true;
  conn->stream.AsyncRead([conn](const asio::error_code& ec, std::string_view bytes) {
    conn->reading = false;
    if (Link* link = conn->owner) link->OnRead(conn, ec, bytes);
  });
}

void Link::HoldReading(bool hold) {
  if (hold == held_) return;
  held_ = hold;
  if (hold) {
    ReadingProbe::held.fetch_add(1, std::memory_order_release);
  } else {
    ReadingProbe::held.fetch_sub(1, std::memory_order_release);
  }
  const Clock::time_point now = Clock::now();
  if (hold) {
    heldSince_ = now;
    window_.Suspend(now);
    return;
  }
  window_.Resume(now);
  // The quiet while held says nothing about the link.
  lastRead_ += now - heldSince_;
  if (WriteFailed()) conn_->writeFailedUntil += now - heldSince_;
  ArmNext();
  const bool reads = state_ == State::Binding || state_ == State::Bound || state_ == State::Unbinding;
  if (conn_ && reads && !conn_->reading) Consume(std::shared_ptr<Connection>(conn_));
}

void Link::OnRead(const std::shared_ptr<Connection>& conn, const asio::error_code& ec, std::string_view bytes) {
  if (ec) {
    // With TLS 1.3 a server that wants another client certificate says so only now.
    if (state_ == State::Binding) {
      if (const auto refusal = conn->stream.ClientCertificateRefusalOf(ec)) {
        handler_.OnTlsFailed(*this, *refusal);
        return;
      }
    }
    if (ec == asio::error::eof && state_ == State::Binding && !conn->heard && !conn->stream.Tls()) {
      // A TLS listener closes on a plain bind without a word: say what the likely cause is.
      handler_.OnProtocol(std::string("The message engine closed the connection without answering ") + BindName() +
                          "; if it expects TLS, set tls = true for this link in the links file");
    }
    Fail(ec == asio::error::eof ? std::string("the message engine closed the connection") : ec.message());
    return;
  }
  conn->heard = true;
  lastRead_ = Clock::now();
  // A TLS record (alert or handshake) in answer to a plain bind: say what to change.
  conn->tlsAnswer = state_ == State::Binding && !conn->stream.Tls() && bytes.size() >= 2 &&
                    (bytes[0] == 0x15 || bytes[0] == 0x16) && bytes[1] == 0x03;
  conn->decoder.FeedInPlace(bytes);
  Consume(conn);
}

void Link::Consume(const std::shared_ptr<Connection>& conn) {
  const bool outer = consuming_;
  consuming_ = true;
  smpp::Pdu& pdu = pdu_;
  smpp::DecodeError& error = decodeError_;
  for (;;) {
    const smpp::DecodeStatus status = conn->decoder.Next(pdu, error);
    if (status == smpp::DecodeStatus::NeedMore) break;
    if (status == smpp::DecodeStatus::Ok) {
      setup_.log->Pdu(false, pdu);
      ReadingProbe::handled.fetch_add(1, std::memory_order_relaxed);
      HandlePdu(pdu);
    } else if (status == smpp::DecodeStatus::BadBody) {
      HandleBadPdu(error);
    } else {
      handler_.OnProtocol(
          conn->tlsAnswer ? std::string("The message engine answered in TLS: set tls = true for this link "
                                        "in the links file")
                          : "The message engine sent data that is not SMPP (" + error.what + "); the link was dropped");
      Fail("the message engine sent data that is not SMPP");
      break;
    }
    if (conn->owner != this || state_ == State::Draining || held_) break;
    if (WriteQueueFull()) break;
    // Refill the window while the rest of the batch is handled, so the SMSC is not kept
    // waiting for the receipts and notifications behind the responses. Only when a good part
    // of the window is free, to keep writes batched.
    if (!conn->writing && Writable() && window_.Room() >= refill_) {
      const std::size_t before = window_.Submits();
      handler_.OnRoom(*this);
      if (window_.Submits() != before) StartWrite();
    }
  }
  // The read buffer serves the next link: keep what was not taken.
  conn->decoder.Keep();
  consuming_ = outer;
  if (conn->owner == this && state_ != State::Draining) StartRead(conn);
  Refill();
}

}  // namespace tavro::driver
