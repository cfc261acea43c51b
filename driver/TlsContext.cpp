/*
 * Turns a link's settings into an OpenSSL client context, arms each connection with the name to
 * check, and puts failures into words. MakeTlsContext builds the context from the settings; a
 * stream made on it goes through PrepareTlsStream before its handshake, with the name TlsPeerName
 * picked. If the handshake fails, DescribeTlsFailure reads both the error code and the verify
 * result OpenSSL left on the stream, so it needs that same stream. ClientCertificateRefusal also
 * stands alone, for a refusal that arrives on a later read.
 */
#include "driver/TlsContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace tavro::driver {
namespace {

// Parses the text without a DNS lookup; the error_code overload reports a host name as an error
// instead of throwing.
bool IsAddress(const std::string& name) {
  asio::error_code ec;
  asio::ip::make_address(name, ec);
  return !ec;
}

std::string OpenSslReason(const asio::error_code& ec) {
  // OpenSSL's reason alone ("certificate verify failed"), without its library and numbers.
  if (ec.category() == asio::error::get_ssl_category()) {
    // OpenSSL returns null for a code it has no text for; the category's own message then serves.
    if (const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()))) return reason;
  }
  return ec.message();
}

}  // namespace

std::shared_ptr<asio::ssl::context> MakeTlsContext(const Config& config, std::string& error) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX* ctx = context->native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_compression);

  asio::error_code ec;
  if (config.tls_verify) {
    context->set_verify_mode(asio::ssl::verify_peer, ec);
    // tls_ca_file replaces the system's store rather than adding to it: with a file set, the
    // default paths are not loaded.
    if (!config.tls_ca_file.empty()) {
      context->load_verify_file(config.tls_ca_file, ec);
      if (ec) {
        error = "The CA file " + config.tls_ca_file + " (tls_ca_file) cannot be used: " + OpenSslReason(ec);
        return nullptr;
      }
    } else {
      context->set_default_verify_paths(ec);
      if (ec) {
        error = "The system's trust store cannot be loaded: " + OpenSslReason(ec) + "; set tls_ca_file";
        return nullptr;
      }
    }
  } else {
    // Without verification no trust anchors are loaded, so a tls_ca_file that is set is not even
    // opened here.
    context->set_verify_mode(asio::ssl::verify_none, ec);
  }

  // A key alone would otherwise go unnoticed, because the block below runs only when a certificate
  // is named.
  if (!config.tls_client_key.empty() && config.tls_client_cert.empty()) {
    error = "tls_client_key is set without tls_client_cert; set both, or neither";
    return nullptr;
  }
  if (!config.tls_client_cert.empty()) {
    // The certificate goes in before the key, so that OpenSSL has something to compare the key
    // with when it loads.
    context->use_certificate_chain_file(config.tls_client_cert, ec);
    if (ec) {
      error = "The client certificate " + config.tls_client_cert +
              " (tls_client_cert) cannot be used: " + OpenSslReason(ec);
      return nullptr;
    }
    const std::string& key = config.tls_client_key.empty() ? config.tls_client_cert : config.tls_client_key;
    context->use_private_key_file(key, asio::ssl::context::pem, ec);
    // OpenSSL can report a key of another certificate while loading it. That case is kept apart
    // from an unreadable file, so that the user is told the two do not match.
    const bool mismatch = ec && ec.category() == asio::error::get_ssl_category() &&
                          ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == X509_R_KEY_VALUES_MISMATCH;
    if (ec && !mismatch) {
      error = "The client key " + key + " (tls_client_key) cannot be used: " + OpenSslReason(ec);
      return nullptr;
    }
    if (mismatch || SSL_CTX_check_private_key(ctx) != 1) {
      // OpenSSL's error queue belongs to the thread; entries left in it could be taken for the
      // result of a later TLS call.
      ERR_clear_error();
      error = "The client key " + key + " does not belong to the certificate " + config.tls_client_cert;
      return nullptr;
    }
  }
  return context;
}

std::string TlsPeerName(const Config& config, const std::string& server) {
  return config.tls_server_name.empty() ? server : config.tls_server_name;
}

bool PrepareTlsStream(TlsStream& stream, const std::string& name, bool verify, std::string& error) {
  SSL* ssl = stream.native_handle();
  bool ok = true;
  // An address and a host name are matched against different entries of a certificate, so each has
  // its own OpenSSL setter. An address with verify off needs neither, and ok stays true.
  if (IsAddress(name)) {
    // No SNI for an address (RFC 6066); the certificate must carry it as an IP address.
    if (verify) ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) == 1;
  } else {
    ok = SSL_set_tlsext_host_name(ssl, name.c_str()) == 1;
    if (ok && verify) {
      // A wildcard must be the whole label: "*.example.com" still matches "a.example.com", but
      // "a*.example.com" does not match "ab.example.com".
      SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      ok = SSL_set1_host(ssl, name.c_str()) == 1;
    }
  }
  if (!ok) {
    ERR_clear_error();
    error = "'" + name + "' cannot be used as the TLS server name";
  }
  return ok;
}

std::optional<TlsFailure> ClientCertificateRefusal(TlsStream& stream, const asio::error_code& ec) {
  // Reason codes mean something only within the SSL category; the same number in another category
  // is a different error.
  if (ec.category() != asio::error::get_ssl_category()) return std::nullopt;
  // The alerts a server sends about the client's certificate. A plain handshake_failure counts
  // only when we showed none: then it is how TLS 1.2 servers say that one is required.
  const bool shown = SSL_get_certificate(stream.native_handle()) != nullptr;
  switch (ERR_GET_REASON(static_cast<unsigned long>(ec.value()))) {
    case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
    case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
    case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
    case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
    case SSL_R_TLSV1_ALERT_ACCESS_DENIED:
      break;
    case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
      // With a certificate configured, this alert could as well mean that no common cipher was
      // found, so it is left to the caller as a general failure.
      if (shown) return std::nullopt;
      break;
    default:
      return std::nullopt;
  }
  TlsFailure failure;
  failure.clientCertificate = true;
  failure.text = shown ? "it did not accept the client certificate (" + OpenSslReason(ec) +
                             "): check tls_client_cert and tls_client_key, or ask the provider which authority "
                             "must have issued it"
                       : "it requires a client certificate (" + OpenSslReason(ec) +
                             "): set tls_client_cert and tls_client_key for this link in the links file";
  return failure;
}

TlsFailure DescribeTlsFailure(TlsStream& stream, const asio::error_code& ec, const std::string& peerName,
                              bool checked) {
  // Asked first, since an alert about our certificate is the server's verdict and says nothing
  // about its own certificate.
  if (auto refusal = ClientCertificateRefusal(stream, ec)) return *refusal;
  TlsFailure failure;
  // Unchecked, OpenSSL still records what it found; it did not end the handshake.
  const long verify = checked ? SSL_get_verify_result(stream.native_handle()) : X509_V_OK;
  // The result is also X509_V_OK when no server certificate arrived, so a connection dropped early
  // falls through to the texts chosen by ec.
  if (verify != X509_V_OK) {
    failure.certificate = true;
    switch (verify) {
      case X509_V_ERR_CERT_HAS_EXPIRED:
        failure.text = "the server's certificate has expired";
        break;
      case X509_V_ERR_CERT_NOT_YET_VALID:
        failure.text = "the server's certificate is not valid yet";
        break;
      case X509_V_ERR_HOSTNAME_MISMATCH:
      case X509_V_ERR_IP_ADDRESS_MISMATCH:
        failure.text = "name mismatch: the server's certificate is not for " + peerName +
                       " (set tls_server_name to the name it carries)";
        break;
      // These codes share one cause for the user: the chain does not lead to an authority in the
      // loaded trust store, whether a link is missing or the chain ends in an untrusted
      // self-signed certificate.
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        failure.text =
            "unknown issuer: the server's certificate was not issued by a trusted authority "
            "(set tls_ca_file to the provider's CA certificate)";
        break;
      default:
        failure.text = std::string("the server's certificate did not verify: ") + X509_verify_cert_error_string(verify);
        break;
    }
    return failure;
  }
  // A close without TLS's own closing message shows up as stream_truncated, a plain one as eof; a
  // server that speaks no TLS may cause either.
  if (ec == asio::ssl::error::stream_truncated || ec == asio::error::eof) {
    failure.text = "the server closed the connection during the TLS handshake (does it speak TLS on this port?)";
  } else if (ec == asio::error::operation_aborted) {
    failure.text = "the TLS handshake was cancelled";
  } else {
    failure.text = "the TLS handshake failed: " + OpenSslReason(ec) + " (does the server speak TLS on this port?)";
  }
  return failure;
}

std::string TlsSessionText(TlsStream& stream) {
  SSL* ssl = stream.native_handle();
  std::string text = SSL_get_version(ssl);
  // The name is tested first because appending a null pointer to a string is undefined.
  if (const char* cipher = SSL_get_cipher_name(ssl)) {
    text += ' ';
    text += cipher;
  }
  return text;
}

}  // namespace tavro::driver
