/*
 * Builds the listener's TLS context from PEM files, and puts certificates and handshake verdicts
 * into words. MakeServerTlsContext sets the protocol and passphrase rules, then loads the
 * certificate, its key and, if given, the client CA, in that order; a file that cannot be used
 * ends it with a TlsError. These steps share OpenSSL's error queue, which OpenSslReason reads and
 * empties. The remaining functions only read from a finished context or from one connection.
 */
#include "engine/Tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace tavro::engine {
namespace {

// OpenSSL's reason for the last failure, and its queue emptied.
std::string OpenSslReason(const std::string& fallback) {
  std::string reason;
  // ERR_get_error hands out the oldest error first and removes it. The loop runs on after the
  // first so that nothing is left to be mistaken for the cause of a later failure.
  while (const unsigned long e = ERR_get_error()) {
    if (!reason.empty()) continue;  // the first is the cause; the rest repeat it
    const char* text = ERR_reason_error_string(e);
    reason = text ? text : "error " + std::to_string(e);
  }
  return reason.empty() ? fallback : reason;
}

std::string NameText(X509_NAME* name) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return {};
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // The bytes belong to the BIO, so they are copied before it is freed.
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return text;
}

void RequireClientCertificates(SSL_CTX* ctx, const std::string& caFile) {
  // The file is read twice: here for the certificates that clients are verified against, below for
  // the names alone.
  if (SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) != 1)
    throw TlsError("--tls-client-ca " + caFile + ": " + OpenSslReason("cannot be read") +
                   " (it wants the CA's certificate, PEM)");
  // Named in the handshake, so that a client with several certificates picks the right one.
  STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(caFile.c_str());
  if (!names) throw TlsError("--tls-client-ca " + caFile + ": " + OpenSslReason("holds no certificate"));
  // The context takes ownership of the list, so it is not freed here.
  SSL_CTX_set_client_CA_list(ctx, names);
  // SSL_VERIFY_PEER alone would still let in a client that sends no certificate; the second flag
  // fails that handshake.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
}

}  // namespace

std::unique_ptr<asio::ssl::context> MakeServerTlsContext(const std::string& certFile, const std::string& keyFile,
                                                         const std::optional<std::string>& clientCaFile) {
  auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  SSL_CTX* ctx = context->native_handle();
  // OpenSslReason reports the oldest error, so one left on this thread by earlier work would be
  // blamed for a failure here.
  ERR_clear_error();
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1)
    throw TlsError("TLS: " + OpenSslReason("cannot require TLS 1.2"));
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // An encrypted key fails to load rather than make OpenSSL prompt on the terminal.
  SSL_CTX_set_default_passwd_cb(ctx, [](char*, int, int, void*) { return 0; });
  if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1)
    throw TlsError("--tls-cert " + certFile + ": " + OpenSslReason("cannot be read") +
                   " (it wants a PEM certificate, the server's first)");
  if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    // Loading the key compares it with the certificate already loaded, which is why the
    // certificate comes first. The error is only peeked at, so that OpenSslReason can still read
    // it below; the mismatch branch does not call that and clears the queue itself.
    if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH) {
      ERR_clear_error();
      throw TlsError("--tls-key " + keyFile + " is not the key of the certificate in " + certFile);
    }
    throw TlsError("--tls-key " + keyFile + ": " + OpenSslReason("cannot be read") +
                   " (it wants an unencrypted PEM private key)");
  }
  // A key of another type, say EC beside an RSA certificate, can load without being compared; this
  // check catches it.
  if (SSL_CTX_check_private_key(ctx) != 1)
    throw TlsError("--tls-key " + keyFile + " is not the key of the certificate in " + certFile);
  if (clientCaFile) RequireClientCertificates(ctx, *clientCaFile);
  return context;
}

std::string CertificateSummary(asio::ssl::context& context) {
  // A get0 call lends the certificate: it stays the context's and must not be freed here.
  X509* cert = SSL_CTX_get0_certificate(context.native_handle());
  if (!cert) return "no certificate";
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return "a certificate";
  X509_NAME_print_ex(bio, X509_get_subject_name(cert), 0, XN_FLAG_RFC2253);
  BIO_puts(bio, ", valid until ");
  ASN1_TIME_print(bio, X509_get0_notAfter(cert));
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return text;
}

std::string ClientCaSummary(asio::ssl::context& context) {
  const STACK_OF(X509_NAME)* names = SSL_CTX_get_client_CA_list(context.native_handle());
  std::string text;
  // Two CAs give "CN=A; CN=B"; a null list leaves the text empty.
  for (int i = 0; names && i < sk_X509_NAME_num(names); ++i)
    text += (text.empty() ? "" : "; ") + NameText(sk_X509_NAME_value(names, i));
  return text;
}

std::string ClientCertificateProblem(SSL* ssl) {
  if (!ssl || !(SSL_get_verify_mode(ssl) & SSL_VERIFY_PEER)) return {};
  // A certificate that did not verify is not kept as the peer's: its verdict says what it was.
  const long result = SSL_get_verify_result(ssl);
  if (result != X509_V_OK)
    return std::string("the client's certificate is not taken: ") + X509_verify_cert_error_string(result);
  // With no certificate sent, the verify result is still X509_V_OK, so that case needs its own
  // test.
  if (ClientCertificateSubject(ssl).empty())
    return "the client sent no certificate; --tls-client-ca requires one its CA signed";
  return {};
}

std::string ClientCertificateSubject(SSL* ssl) {
  X509* cert = ssl ? SSL_get_peer_certificate(ssl) : nullptr;
  if (!cert) return {};
  std::string text = NameText(X509_get_subject_name(cert));
  // Unlike the get0 call above, SSL_get_peer_certificate adds a reference, which is given up here
  // once the text is copied.
  X509_free(cert);
  return text;
}

}  // namespace tavro::engine
