// The listener's TLS settings: a certificate (chain) and its key, TLS 1.2 or later.
#pragma once

#include <asio/ssl/context.hpp>
#include <memory>
#include <stdexcept>
#include <string>

namespace tavro::engine {

// A certificate or key that cannot be used; what() names the file and OpenSSL's reason.
class TlsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// certFile: PEM, the server's certificate first, then any intermediates. keyFile: its PEM
// private key, not encrypted (the engine never asks for a passphrase).
std::unique_ptr<asio::ssl::context> MakeServerTlsContext(const std::string& certFile, const std::string& keyFile);

// "CN=localhost, valid until Jan 20 09:00:00 2027 GMT": for the engine's start-up line.
std::string CertificateSummary(asio::ssl::context& context);

}  // namespace tavro::engine
