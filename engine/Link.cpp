#include "engine/Link.h"

#include "engine/Delivery.h"
#include "engine/Tls.h"

namespace tavro::engine {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// Before the bind a connection reads little (a bind is about 100 octets), so that many
// connections that never bind cost little memory while the bind timeout runs.
constexpr std::size_t kUnboundReadChunk = 1024;
// Beyond this much unwritten output no more deliveries are queued for the peer, and the session
// answers its submits ESME_RTHROTTLED: the peer is not reading.
constexpr std::size_t kMaxUnwritten = 4 * 1024 * 1024;
// Reading goes on beyond that (a client may be waiting to write its deliver_sm_resp before it
// reads again), and stops only here, which answers alone reach: some 500,000 requests sent
// without reading one answer.
constexpr std::size_t kReadPauseUnwritten = 2 * kMaxUnwritten;
// A close that waits for output to drain gives up after this long.
constexpr auto kCloseLinger = std::chrono::seconds(5);

}  // namespace

Link::Link(ByteStream stream, LinkHandler& handler, Clock& clock)
    : stream_(std::move(stream)), handler_(handler), clock_(clock), readBuffer_(kUnboundReadChunk) {
  std::error_code ec;
  stream_.Socket().set_option(asio::ip::tcp::no_delay(true), ec);
  const auto peer = stream_.Socket().remote_endpoint(ec);
  if (!ec) {
    peerAddress_ = peer.address();
    peer_ = peer.address().to_string() + ":" + std::to_string(peer.port());
  }
}

void Link::Start(const std::shared_ptr<void>& owner) {
  owner_ = owner;
  if (!stream_.Tls()) {
    handler_.OnLinkReady();
    return;
  }
  stream_.AsyncHandshake([this, keep = owner_.lock()](const std::error_code& error) {
    if (closed_) return;
    if (error) {
      const std::string why = ClientCertificateProblem(stream_.TlsHandle());
      handler_.OnLinkEnded("TLS handshake failed: " + error.message() + (why.empty() ? "" : "; " + why));
      return;
    }
    tlsReady_ = true;
    handler_.OnLinkReady();
  });
}

void Link::StartReading() { DoRead(); }

std::string Link::TlsDescription() {
  const std::string client = ClientCertificateSubject(stream_.TlsHandle());
  return stream_.TlsDescription() + (client.empty() ? "" : ", client certificate " + client);
}

void Link::ReadInLargeChunks() { readBuffer_.resize(kReadChunk); }

void Link::HoldReading(bool hold) {
  held_ = hold;
  // Released from a timer: go on with what was read meanwhile. Released while handling what was
  // read, the loop that called us goes on by itself.
  if (!hold && !batching_ && !closed_) Consume();
}

bool Link::OutputFull() const { return Unwritten() >= kMaxUnwritten; }

// ---- reading

void Link::DoRead() {
  reading_ = true;
  readPaused_ = false;
  stream_.AsyncReadSome(asio::buffer(readBuffer_),
                        [this, keep = owner_.lock()](const std::error_code& ec, std::size_t n) { OnRead(ec, n); });
}

void Link::OnRead(const std::error_code& ec, std::size_t size) {
  reading_ = false;
  if (closed_) return;
  if (ec) {
    handler_.OnLinkEnded(ec == asio::error::eof                     ? "peer closed the link"
                         : ec == asio::ssl::error::stream_truncated ? "peer closed the link without TLS close_notify"
                                                                    : "read failed: " + ec.message());
    return;
  }
  lastRead_ = clock_.Now();
  decoder_.Feed(readBuffer_.data(), size);
  Consume();
}

void Link::Consume() {
  batching_ = true;
  HandlePdus();
  batching_ = false;
  if (closed_) return;
  Flush();
  if (closed_ || closing_ || reading_ || held_) return;
  if (Unwritten() > kReadPauseUnwritten) {
    readPaused_ = true;
    return;
  }
  DoRead();
}

void Link::HandlePdus() {
  smpp::Pdu pdu;
  smpp::DecodeError error;
  while (!closed_ && !closing_ && !held_) {
    const auto status = decoder_.Next(pdu, error);
    if (status == smpp::DecodeStatus::NeedMore) return;
    if (status == smpp::DecodeStatus::BadLength) {
      handler_.OnBadLength(error);
      return;
    }
    if (status == smpp::DecodeStatus::BadBody) handler_.OnMalformedPdu(error);
    else handler_.OnPdu(pdu);
  }
}

// ---- writing

void Link::Send(const smpp::Pdu& pdu) {
  if (closed_) return;
  smpp::Encode(pdu, pending_);
  if (!batching_) Flush();
}

void Link::SendRaw(std::string_view bytes) {
  if (closed_) return;
  pending_.append(bytes);
  if (!batching_) Flush();
}

void Link::SendNumbered(std::string_view pdu, std::uint32_t sequence) {
  if (closed_) return;
  const std::size_t at = pending_.size();
  pending_ += pdu;
  PutU32(pending_, at + 12, sequence);
  if (!batching_) Flush();
}

void Link::Flush() {
  if (closed_ || writeInFlight_ || pending_.empty()) return;
  writing_.swap(pending_);
  pending_.clear();
  writeInFlight_ = true;
  stream_.AsyncWrite(asio::buffer(writing_),
                     [this, keep = owner_.lock()](const std::error_code& ec, std::size_t) { OnWritten(ec); });
}

void Link::OnWritten(const std::error_code& ec) {
  writeInFlight_ = false;
  if (!ec) written_ += writing_.size();
  writing_.clear();
  if (closed_) return;
  if (ec) {
    handler_.OnLinkEnded("write failed: " + ec.message());
    return;
  }
  handler_.OnOutputWritten();
  if (closed_) return;
  if (!pending_.empty()) {
    Flush();
    return;
  }
  if (closing_) {
    FinishClose();
    return;
  }
  if (readPaused_ && !reading_ && !held_) DoRead();
}

// ---- closing

void Link::CloseAfterFlush(std::string reason) {
  if (closing_ || closed_) return;
  closing_ = true;
  closingSince_ = clock_.Now();
  closeReason_ = std::move(reason);
  if (!writeInFlight_ && pending_.empty()) FinishClose();
  else if (!batching_) Flush();
}

void Link::FinishClose() {
  // A TLS stream takes no shutdown while its handshake or a read is under way (a timeout
  // closes a session that is waiting to read): those just close.
  if (!stream_.Tls() || !tlsReady_ || reading_) {
    handler_.OnLinkEnded(closeReason_);
    return;
  }
  // close_notify, so the peer can tell our close from a cut link; the linger in Tick() ends a
  // peer that never answers it.
  stream_.AsyncShutdown([this, keep = owner_.lock()](const std::error_code&) {
    if (!closed_) handler_.OnLinkEnded(closeReason_);
  });
}

void Link::Tick(Clock::TimePoint now) {
  if (!closed_ && closing_ && now - closingSince_ >= kCloseLinger)
    handler_.OnLinkEnded(closeReason_ + "; the peer did not take the last output");
}

void Link::Close() {
  closed_ = true;
  stream_.Close();
}

}  // namespace tavro::engine
