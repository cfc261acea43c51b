// The listener's TLS settings: a certificate (chain) and its key, TLS 1.2 or later, and, when
// asked for, the CA whose client certificates are required.
#pragma once

#include <asio/ssl/context.hpp>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace tavro::engine {

// A certificate or key that cannot be used; what() names the file and OpenSSL's reason.
class TlsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// certFile: PEM, the server's certificate first, then any intermediates. keyFile: its PEM
// private key, not encrypted (the engine never asks for a passphrase). clientCaFile: when set,
// every client must show a certificate that this CA (PEM, one or more) signed, or its handshake
// fails.
std::unique_ptr<asio::ssl::context> MakeServerTlsContext(const std::string& certFile, const std::string& keyFile,
                                                         const std::optional<std::string>& clientCaFile = {});

// "CN=localhost, valid until Jan 20 09:00:00 2027 GMT": for the engine's start-up line.
std::string CertificateSummary(asio::ssl::context& context);
// "CN=tavro test CA": the CAs whose client certificates are let in, for the start-up line;
// empty when none are required.
std::string ClientCaSummary(asio::ssl::context& context);

// Why a client's certificate was not taken (none sent, or "unable to get local issuer
// certificate"), empty when it was or none is required.
std::string ClientCertificateProblem(SSL* ssl);
// The subject of the client's certificate ("CN=tavro-test-client"), empty without one.
std::string ClientCertificateSubject(SSL* ssl);

}  // namespace tavro::engine
