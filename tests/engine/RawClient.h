// A blocking SMPP client for the engine's tests, over plain TCP or TLS: sends PDUs, reads them
// back with a deadline, answers deliver_sm by itself unless told not to.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "smpp/Codec.h"
#include "smpp/Pdu.h"

struct ssl_st;
struct ssl_ctx_st;

namespace tavro::test {

using namespace std::chrono_literals;

struct TlsClientSettings {
  std::string caFile;                    // the CA to trust; empty: trust none
  std::string serverName = "localhost";  // sent as SNI and checked against the certificate
  int maxVersion = 0;                    // e.g. TLS1_1_VERSION to play an old client; 0: no limit
  std::string certFile;                  // a client certificate to show (PEM); empty: none
  std::string keyFile;                   // its key
  std::chrono::milliseconds handshakeTimeout = 5s;
};

class RawClient {
 public:
  explicit RawClient(std::uint16_t port);
  // Connects and completes the TLS handshake with the certificate checked, or throws
  // std::runtime_error with OpenSSL's reason (also when the server says nothing in time). With
  // TLS 1.3 a server that refuses the client's certificate says so only after the handshake:
  // the link then closes without an answer.
  RawClient(std::uint16_t port, const TlsClientSettings& tls);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Answer each deliver_sm with deliver_sm_resp as it is read (default on).
  void AutoAnswer(bool on) { autoAnswer_ = on; }
  // A client that reads slowly: a small receive buffer, so that what it has not read yet stays
  // with the engine rather than in this side's kernel.
  void LimitReceiveBuffer(int bytes);
  // A send that cannot go on for this long gives up, and SendFailed() says so: a test sees an
  // engine that has stopped reading instead of hanging.
  void SetSendTimeout(std::chrono::milliseconds timeout);
  bool SendFailed() const { return sendFailed_; }

  std::uint32_t NextSeq() { return ++seq_; }
  void Send(const smpp::Pdu& pdu);
  void SendBytes(std::string_view bytes);

  // The next PDU that matches, from what was read before or from the socket, within timeout.
  // PDUs that do not match are kept for later calls. nullopt on timeout, close or a broken stream.
  std::optional<smpp::Pdu> Next(const std::function<bool(const smpp::Pdu&)>& match,
                                std::chrono::milliseconds timeout = 5s);
  std::optional<smpp::Pdu> Next(std::chrono::milliseconds timeout = 5s) {
    return Next([](const smpp::Pdu&) { return true; }, timeout);
  }
  // Reads what has arrived by now, without waiting: Next(match, 0ms) then finds it.
  void ReadArrived();
  // The response to the request with this sequence number (or a generic_nack for it).
  std::optional<smpp::Pdu> ResponseTo(std::uint32_t seq, std::chrono::milliseconds timeout = 5s);
  // The next deliver_sm.
  std::optional<smpp::ShortMessage> NextDeliver(std::chrono::milliseconds timeout = 5s);

  // Sends a request and returns its response (nullopt when none came in time).
  std::optional<smpp::Pdu> Request(smpp::Pdu pdu, std::chrono::milliseconds timeout = 5s);
  // Binds and returns the response's command_status (nullopt when unanswered).
  std::optional<std::uint32_t> Bind(std::uint32_t bindCommand, const std::string& systemId,
                                    const std::string& password);
  // Submits and returns the response.
  std::optional<smpp::Pdu> Submit(const smpp::ShortMessage& sm, std::chrono::milliseconds timeout = 5s);

  // True when the engine closes the link within timeout; PDUs read meanwhile are kept.
  bool WaitClosed(std::chrono::milliseconds timeout = 5s);
  bool Closed() const { return closed_; }
  // The stream held a command_length no reader may accept: nothing after it can be decoded.
  bool Broken() const { return broken_; }
  // "TLSv1.3" on a TLS link, empty on plain TCP.
  std::string TlsVersion() const;
  // Bytes that arrived and do not form a whole PDU (yet).
  std::size_t Buffered() const { return decoder_.Buffered(); }

 private:
  bool ReadSome(std::chrono::steady_clock::time_point deadline);
  // One read of what is there and the PDUs it completes; false when the link closed.
  bool ReadOnce();
  // One read of the socket or the TLS stream: bytes read, 0 on close, -1 on error.
  long Receive(char* buf, std::size_t size);
  // Whether data is there to read before the deadline (TLS may hold some decrypted already).
  bool Readable(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  ssl_ctx_st* tlsContext_ = nullptr;
  ssl_st* tls_ = nullptr;
  std::uint32_t seq_ = 0;
  bool autoAnswer_ = true;
  bool sendFailed_ = false;
  bool closed_ = false;
  bool broken_ = false;
  smpp::Decoder decoder_;
  std::deque<smpp::Pdu> kept_;
};

// A client connected to the engine and bound (as a transceiver unless told otherwise); throws
// when the bind is not answered with ESME_ROK.
std::unique_ptr<RawClient> BoundClient(std::uint16_t port, const std::string& systemId = "admin",
                                       const std::string& password = "",
                                       std::uint32_t bindCommand = smpp::cmd::BindTransceiver);

// A submit_sm from "+4915550001" with the given destination, text (GSM) and registered_delivery.
smpp::ShortMessage TextMessage(const std::string& destination, const std::string& text,
                               std::uint8_t registeredDelivery = 0);

}  // namespace tavro::test
