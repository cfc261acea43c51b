// TLS for a link, over Asio's SSL layer and OpenSSL: the client context that a link's settings
// ask for, the per-connection name checks, and what a failed handshake means in words.
#pragma once

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <memory>
#include <optional>
#include <string>

#include "driver/Config.h"

namespace tavro::driver {

using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

// TLS 1.2 or later; the system's trust store, or tls_ca_file; the client certificate when
// tls_client_cert names one (its key from tls_client_key, else from the same file).
// nullptr when a file cannot be used, and error says which and why.
std::shared_ptr<asio::ssl::context> MakeTlsContext(const Config& config, std::string& error);

// The name the server's certificate must carry: tls_server_name, else the server as given.
std::string TlsPeerName(const Config& config, const std::string& server);

// Before the handshake: SNI (for a host name, not an address) and, when verify, the name the
// certificate must carry. False when OpenSSL refuses them, with the reason in error.
bool PrepareTlsStream(TlsStream& stream, const std::string& peerName, bool verify, std::string& error);

struct TlsFailure {
  bool certificate = false;        // the server's certificate did not verify: retrying will not help
  bool clientCertificate = false;  // the server refused ours, or wanted one: retrying will not help
  std::string text;                // "the certificate has expired", ...
};
// After a failed handshake: which check failed (when the certificate was checked), or what
// else went wrong.
TlsFailure DescribeTlsFailure(TlsStream& stream, const asio::error_code& ec, const std::string& peerName, bool verify);
// A read error that is the server refusing the client's certificate, or asking for one the
// client did not send (with TLS 1.3 it comes after the client's side of the handshake is done,
// as an alert in place of the answer to the bind); nullopt for any other error.
std::optional<TlsFailure> ClientCertificateRefusal(TlsStream& stream, const asio::error_code& ec);

// "TLSv1.3 TLS_AES_256_GCM_SHA384" of an established stream, for the log.
std::string TlsSessionText(TlsStream& stream);

}  // namespace tavro::driver
