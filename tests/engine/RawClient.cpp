/*
 * Connects to a port on the loopback address and exchanges SMPP PDUs over the bare socket or a TLS
 * stream laid on it. Outgoing PDUs are encoded and pushed by SendBytes; incoming bytes pass
 * through Readable, Receive and ReadOnce into a decoder, and whole PDUs land in a queue that Next
 * searches. Request, ResponseTo and NextDeliver are thin layers over Next, so a PDU that one of
 * them skips stays queued for another. No thread reads in the background: the socket is read
 * during these calls, and closed_ or broken_ stops further decoding.
 */
#include "tests/engine/RawClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tavro/DefaultPassword.h"

namespace tavro::test {

using Clock = std::chrono::steady_clock;

RawClient::RawClient(std::uint16_t port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Built before close(), which may overwrite errno. The socket must be closed here because the
    // destructor does not run when this constructor throws.
    const std::string error = std::string("connect 127.0.0.1:") + std::to_string(port) + ": " + std::strerror(errno);
    close(fd_);
    throw std::runtime_error(error);
  }
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

namespace {

// Receive(): TLS records came, but no application data among them.
constexpr long kNothingYet = -2;

// Takes the oldest queued OpenSSL error as the reason and drops the rest, so they cannot be
// mistaken for the result of a later call. A null ssl, from a failure before SSL_new succeeded,
// skips the certificate verdict.
std::string TlsFailure(SSL* ssl) {
  std::string reason;
  if (const unsigned long e = ERR_get_error()) {
    const char* text = ERR_reason_error_string(e);
    reason = text ? text : "error " + std::to_string(e);
  } else {
    reason = "the server closed the link or said nothing in time";
  }
  ERR_clear_error();
  if (ssl) {
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) reason += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
  }
  return reason;
}

}  // namespace

// Once the delegated constructor has finished, the object counts as built, so an exception thrown
// here still runs the destructor. That is why fail() clears each handle it releases: otherwise it
// would be released twice.
RawClient::RawClient(std::uint16_t port, const TlsClientSettings& settings) : RawClient(port) {
  auto fail = [&](const std::string& what) {
    const std::string reason = what + ": " + TlsFailure(tls_);
    if (tls_) SSL_free(tls_);
    if (tlsContext_) SSL_CTX_free(tlsContext_);
    tls_ = nullptr;
    tlsContext_ = nullptr;
    close(fd_);
    fd_ = -1;
    throw std::runtime_error(reason);
  };
  tlsContext_ = SSL_CTX_new(TLS_client_method());
  if (!tlsContext_) fail("SSL_CTX_new");
  SSL_CTX_set_verify(tlsContext_, SSL_VERIFY_PEER, nullptr);
  // A read that finds only handshake records (TLS 1.3 session tickets) returns instead of
  // blocking past the caller's deadline.
  SSL_CTX_clear_mode(tlsContext_, SSL_MODE_AUTO_RETRY);
  // With no CA loaded, peer verification has nothing to trust and the handshake fails.
  if (!settings.caFile.empty() && SSL_CTX_load_verify_locations(tlsContext_, settings.caFile.c_str(), nullptr) != 1)
    fail("cannot load " + settings.caFile);
  if (!settings.certFile.empty() &&
      (SSL_CTX_use_certificate_chain_file(tlsContext_, settings.certFile.c_str()) != 1 ||
       SSL_CTX_use_PrivateKey_file(tlsContext_, settings.keyFile.c_str(), SSL_FILETYPE_PEM) != 1))
    fail("cannot use the client certificate " + settings.certFile);
  if (settings.maxVersion) {
    // An old client: allowed by OpenSSL here so that only the server can refuse it.
    SSL_CTX_set_security_level(tlsContext_, 0);
    SSL_CTX_set_cipher_list(tlsContext_, "DEFAULT@SECLEVEL=0");
    // Zero lowers the floor to the oldest version the library supports.
    SSL_CTX_set_min_proto_version(tlsContext_, 0);
    SSL_CTX_set_max_proto_version(tlsContext_, settings.maxVersion);
  }
  // SSL_new copies the context's settings, so the mode, certificate and version limits have to be
  // in place before it.
  tls_ = SSL_new(tlsContext_);
  if (!tls_) fail("SSL_new");
  // The first call sends the name to the server; the second makes verification compare the
  // certificate with it.
  SSL_set_tlsext_host_name(tls_, settings.serverName.c_str());
  SSL_set1_host(tls_, settings.serverName.c_str());
  SSL_set_fd(tls_, fd_);
  // The handshake blocks; a receive timeout turns a silent server into a failure.
  const auto ms = settings.handshakeTimeout.count();
  // 1500 ms becomes 1 s and 500000 us.
  timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (SSL_connect(tls_) != 1) fail("TLS handshake with 127.0.0.1:" + std::to_string(port) + " failed");
  // A zero timeval removes the limit again; from here on the poll in Readable bounds the waits.
  timeval none{};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
}

// SSL_set_fd leaves the socket's ownership with this class, so it is closed separately, after the
// TLS objects.
RawClient::~RawClient() {
  if (tls_) SSL_free(tls_);
  if (tlsContext_) SSL_CTX_free(tlsContext_);
  if (fd_ >= 0) close(fd_);
}

void RawClient::LimitReceiveBuffer(int bytes) { setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }

// When the limit runs out the blocked write fails, and SendBytes records that in sendFailed_. Zero
// means no limit.
void RawClient::SetSendTimeout(std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::string RawClient::TlsVersion() const { return tls_ ? SSL_get_version(tls_) : ""; }

// Loops until all bytes are written, since one call may take just a part. A failure sets
// sendFailed_, which stays set, and drops the rest without throwing.
void RawClient::SendBytes(std::string_view bytes) {
  while (!bytes.empty()) {
    if (tls_) {
      // Capped at 1 MiB a call so that the size fits SSL_write's int.
      const int n = SSL_write(tls_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
      ERR_clear_error();
      if (n <= 0) {
        sendFailed_ = true;
        return;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    // MSG_NOSIGNAL turns a write to a closed link into an error instead of a SIGPIPE that would
    // end the test process.
    const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {  // the engine closed (the test sees it on the next read), or the send timed out
      sendFailed_ = true;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Decrypted bytes held inside OpenSSL are invisible to poll, so they are checked first. A past
// deadline is clamped to 0, because a negative timeout would make poll wait without limit. A
// hang-up also counts as readable, and the read that follows then reports it.
bool RawClient::Readable(Clock::time_point deadline) {
  if (tls_ && SSL_pending(tls_) > 0) return true;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  pollfd p{fd_, POLLIN, 0};
  return poll(&p, 1, static_cast<int>(std::max<long long>(left, 0))) > 0;
}

// The fourth outcome, kNothingYet, means that records were consumed but gave no application data;
// the caller should go on reading, not treat the link as closed.
long RawClient::Receive(char* buf, std::size_t size) {
  if (!tls_) return recv(fd_, buf, size, 0);
  const int n = SSL_read(tls_, buf, static_cast<int>(size));
  if (n > 0) return n;
  const int error = SSL_get_error(tls_, n);
  ERR_clear_error();
  if (error == SSL_ERROR_WANT_READ) return kNothingYet;
  return error == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

void RawClient::Send(const smpp::Pdu& pdu) { SendBytes(smpp::Encode(pdu)); }

// False means closed, broken or out of time, and the caller has to check which. Once the deadline
// has passed the socket is not read even if data waits there, so Next with 0ms looks at queued
// PDUs unless TLS holds decrypted bytes.
bool RawClient::ReadSome(Clock::time_point deadline) {
  if (closed_ || broken_) return false;
  if (Clock::now() >= deadline && !(tls_ && SSL_pending(tls_) > 0)) return false;
  if (!Readable(deadline)) return false;
  return ReadOnce();
}

void RawClient::ReadArrived() {
  while (!closed_ && !broken_ && Readable(Clock::now()))
    if (!ReadOnce()) return;
}

// One read may complete several PDUs or none; a partial one stays in the decoder for the next
// read. A bad body costs one PDU, while a bad length loses the PDU boundaries and sets broken_.
bool RawClient::ReadOnce() {
  char buf[65536];
  const long n = Receive(buf, sizeof buf);
  if (n == kNothingYet) return true;
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  decoder_.Feed(buf, static_cast<std::size_t>(n));
  for (;;) {
    smpp::Pdu pdu;
    smpp::DecodeError error;
    const auto status = decoder_.Next(pdu, error);
    if (status == smpp::DecodeStatus::NeedMore) break;
    if (status == smpp::DecodeStatus::BadLength) {
      broken_ = true;
      break;
    }
    if (status == smpp::DecodeStatus::BadBody) {
      // Keep the header so a test can see what came.
      pdu = smpp::Pdu{error.command_id, error.command_status, error.sequence_number, smpp::Empty{}};
    }
    // Answered while reading, so a deliver_sm that arrives while the caller waits for something
    // else still gets its response.
    if (autoAnswer_ && pdu.command_id == smpp::cmd::DeliverSm)
      Send(smpp::Pdu{smpp::cmd::DeliverSmResp, smpp::status::ROK, pdu.sequence_number, smpp::SmResp{}});
    kept_.push_back(std::move(pdu));
  }
  return true;
}

std::optional<smpp::Pdu> RawClient::Next(const std::function<bool(const smpp::Pdu&)>& match,
                                         std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Carried across reads: new PDUs join at the back, so each queued one is tested once per call.
  std::size_t scanned = 0;
  for (;;) {
    for (; scanned < kept_.size(); ++scanned) {
      if (match(kept_[scanned])) {
        smpp::Pdu pdu = std::move(kept_[scanned]);
        kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(scanned));
        return pdu;
      }
    }
    if (!ReadSome(deadline)) {
      // With time left and the link up, a false from ReadSome was just a wait that ended early, so
      // the loop tries again.
      if (closed_ || broken_ || Clock::now() >= deadline) {
        // A last look at what the final read brought.
        for (; scanned < kept_.size(); ++scanned)
          if (match(kept_[scanned])) {
            smpp::Pdu pdu = std::move(kept_[scanned]);
            kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(scanned));
            return pdu;
          }
        return std::nullopt;
      }
    }
  }
}

// Both sides number their own requests, so a deliver_sm may carry the same number as the request;
// the response bit tells them apart.
std::optional<smpp::Pdu> RawClient::ResponseTo(std::uint32_t seq, std::chrono::milliseconds timeout) {
  return Next([seq](const smpp::Pdu& p) { return p.sequence_number == seq && (p.command_id & smpp::cmd::RespBit); },
              timeout);
}

// A deliver_sm whose body could not be decoded is taken from the queue and gives nullopt, as a
// timeout does.
std::optional<smpp::ShortMessage> RawClient::NextDeliver(std::chrono::milliseconds timeout) {
  auto pdu = Next([](const smpp::Pdu& p) { return p.command_id == smpp::cmd::DeliverSm; }, timeout);
  if (!pdu) return std::nullopt;
  if (auto* sm = std::get_if<smpp::ShortMessage>(&pdu->body)) return *sm;
  return std::nullopt;
}

// Replaces whatever sequence number the caller set; this is why Bind and Submit can pass 0. The
// first number used is 1.
std::optional<smpp::Pdu> RawClient::Request(smpp::Pdu pdu, std::chrono::milliseconds timeout) {
  pdu.sequence_number = NextSeq();
  Send(pdu);
  return ResponseTo(pdu.sequence_number, timeout);
}

std::optional<std::uint32_t> RawClient::Bind(std::uint32_t bindCommand, const std::string& systemId,
                                             const std::string& password) {
  smpp::Bind bind;
  bind.system_id = systemId;
  bind.password = password;
  const auto resp = Request(smpp::MakeBind(bindCommand, 0, bind));
  if (!resp) return std::nullopt;
  return resp->command_status;
}

std::optional<smpp::Pdu> RawClient::Submit(const smpp::ShortMessage& sm, std::chrono::milliseconds timeout) {
  return Request(smpp::Pdu{smpp::cmd::SubmitSm, 0, 0, sm}, timeout);
}

// Goes on decoding and queueing PDUs while it waits. After a broken stream it reads and discards
// instead, and a read error counts as closed too.
bool RawClient::WaitClosed(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!closed_ && Clock::now() < deadline) {
    if (broken_) {
      // Nothing more can be decoded; drain until EOF.
      if (!Readable(deadline)) break;
      char buf[4096];
      const long n = Receive(buf, sizeof buf);
      if (n != kNothingYet && n <= 0) closed_ = true;
      continue;
    }
    ReadSome(deadline);
  }
  return closed_;
}

std::unique_ptr<RawClient> BoundClient(std::uint16_t port, const std::string& systemId, const std::string& password,
                                       std::uint32_t bindCommand) {
  auto client = std::make_unique<RawClient>(port);
  const auto status = client->Bind(bindCommand, systemId, password.empty() ? kDefaultPassword : password);
  // An unanswered bind leaves status empty, which also compares unequal to ROK and so throws.
  if (status != smpp::status::ROK)
    throw std::runtime_error("bind as " + systemId +
                             " failed: " + (status ? smpp::StatusText(*status) : std::string("no answer")));
  return client;
}

smpp::ShortMessage TextMessage(const std::string& destination, const std::string& text,
                               std::uint8_t registeredDelivery) {
  smpp::ShortMessage sm;
  const auto src = smpp::ToWireAddress("+4915550001");
  sm.source_addr_ton = src.ton;
  sm.source_addr_npi = src.npi;
  sm.source_addr = src.digits;
  const auto dst = smpp::ToWireAddress(destination);
  sm.dest_addr_ton = dst.ton;
  sm.dest_addr_npi = dst.npi;
  sm.destination_addr = dst.digits;
  sm.registered_delivery = registeredDelivery;
  sm.data_coding = smpp::coding::SmscDefault;
  sm.short_message = text;
  return sm;
}

}  // namespace tavro::test
