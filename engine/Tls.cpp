/*
 * Builds the server-side TLS context from PEM files and describes its certificate in one line.
 * Setup runs in a fixed order: protocol floor and options, passphrase callback, certificate chain,
 * then key. Each OpenSSL call that fails there becomes a TlsError, with its text drawn from
 * OpenSSL's per-thread error queue.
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
  // Runs until the queue is empty, even after a reason is found, so no leftover entry is blamed
  // for a later failure.
  while (const unsigned long e = ERR_get_error()) {
    if (!reason.empty()) continue;  // the first is the cause; the rest repeat it
    const char* text = ERR_reason_error_string(e);
    reason = text ? text : "error " + std::to_string(e);
  }
  return reason.empty() ? fallback : reason;
}

}  // namespace

std::unique_ptr<asio::ssl::context> MakeServerTlsContext(const std::string& certFile, const std::string& keyFile) {
  auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  SSL_CTX* ctx = context->native_handle();
  // Errors left by earlier OpenSSL calls on this thread would otherwise be reported as the cause
  // of a failure below.
  ERR_clear_error();
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1)
    throw TlsError("TLS: " + OpenSslReason("cannot require TLS 1.2"));
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // An encrypted key fails to load rather than make OpenSSL prompt on the terminal.
  SSL_CTX_set_default_passwd_cb(ctx, [](char*, int, int, void*) { return 0; });
  if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1)
    throw TlsError("--tls-cert " + certFile + ": " + OpenSslReason("cannot be read") +
                   " (it wants a PEM certificate, the server's first)");
  // Needs the certificate loaded first: OpenSSL compares the key with it here, so a mismatch can
  // already surface as a load error.
  if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    // Peeking leaves the queue intact for OpenSslReason below.
    if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH) {
      ERR_clear_error();
      throw TlsError("--tls-key " + keyFile + " is not the key of the certificate in " + certFile);
    }
    throw TlsError("--tls-key " + keyFile + ": " + OpenSslReason("cannot be read") +
                   " (it wants an unencrypted PEM private key)");
  }
  if (SSL_CTX_check_private_key(ctx) != 1)
    throw TlsError("--tls-key " + keyFile + " is not the key of the certificate in " + certFile);
  return context;
}

std::string CertificateSummary(asio::ssl::context& context) {
  // Borrowed from the context, so it is not freed here.
  X509* cert = SSL_CTX_get0_certificate(context.native_handle());
  if (!cert) return "no certificate";
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return "a certificate";
  X509_NAME_print_ex(bio, X509_get_subject_name(cert), 0, XN_FLAG_RFC2253);
  BIO_puts(bio, ", valid until ");
  ASN1_TIME_print(bio, X509_get0_notAfter(cert));
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // The bytes belong to the BIO and carry no terminator: copy them by length before BIO_free.
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return text;
}

}  // namespace tavro::engine
