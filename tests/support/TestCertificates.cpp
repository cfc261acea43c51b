/*
 * Builds two separate certificate authorities in memory and uses them to sign server and client
 * certificates, which are written as PEM files to a fresh temporary folder. The constructor does
 * the whole job: each leaf gets a new key, is issued from a small request that states its kind,
 * names and validity, and is then saved with its key. The CA private keys are never written and
 * vanish when the constructor returns, so nothing more can be signed afterwards. Failures surface
 * as exceptions, and the folder is removed on that path as well as in the destructor.
 */
#include "tests/support/TestCertificates.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace tavro::test {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* x) const { X509_free(x); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// In seconds, the unit X509_gmtime_adj takes: 30 * kDay is 2,592,000.
constexpr long kDay = 24 * 3600;

// Reports the oldest queued OpenSSL error, usually nearest the cause, then empties the queue so
// that leftovers are not blamed for a later failure.
[[noreturn]] void Fail(const std::string& what) {
  std::string reason = what;
  if (const unsigned long e = ERR_get_error()) {
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    reason += ": ";
    reason += text;
  }
  ERR_clear_error();
  throw std::runtime_error("test certificates: " + reason);
}

Key NewKey() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) Fail("cannot make an EC key");
  return key;
}

// Builds the extension from OpenSSL's text syntax. Values such as "hash" and "keyid:always" are
// computed from the certificates in the context, so the subject's public key and the issuer's own
// key identifier must be set before the call.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value);
  if (!ext) Fail(std::string("cannot make the extension ") + OBJ_nid2sn(nid) + " = " + value);
  const int ok = X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so ext is freed whether or not adding it worked.
  X509_EXTENSION_free(ext);
  if (!ok) Fail("cannot add an extension");
}

enum class Kind { Ca, Server, Client };

// What differs between certificates. The default validity runs from a day ago to 30 days ahead, so
// a small clock difference does not make a new certificate "not yet valid".
struct Request {
  Kind kind;
  std::string commonName;
  std::string altNames;    // subjectAltName, for a server
  long notBefore = -kDay;  // seconds from now
  long notAfter = 30 * kDay;
};

// A certificate for key, signed by issuerKey as issuer (itself when issuer is null).
Cert Issue(const Request& r, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
  Cert cert(X509_new());
  // The encoded version counts from zero, so 2 means X.509 v3, the version that allows extensions.
  if (!cert || !X509_set_version(cert.get(), 2)) Fail("cannot make a certificate");
  // A random serial: two certificates of one issuer never share one.
  BIGNUM* serial = BN_new();
  // X509_get_serialNumber returns the certificate's own field, so the conversion writes the serial
  // in place.
  if (!serial || !BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) ||
      !BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()))) {
    // Fail() throws and serial is a raw pointer, so it has to be freed first; BN_free accepts
    // null.
    BN_free(serial);
    Fail("cannot make a serial number");
  }
  BN_free(serial);
  // Both limits are offsets from the current time; the expired certificate passes -3 and -1 days
  // here.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), r.notBefore);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), r.notAfter);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("tavro tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(r.commonName.c_str()), -1,
                             -1, 0);
  // A self-signed certificate is its own signer, which works only because its subject name was
  // filled in just above.
  X509* signer = issuer ? issuer : cert.get();
  if (!X509_set_issuer_name(cert.get(), X509_get_subject_name(signer))) Fail("cannot set the issuer");

  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // Copies the issuer's subject key identifier, and "always" makes a missing one an error. CAs
  // made by Issue() have one, because the line above adds it to each certificate.
  if (issuer) AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  // The usages set here decide which role a verifier accepts: a server certificate is refused as a
  // client's and the other way round.
  switch (r.kind) {
    case Kind::Ca:
      AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
      AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
      break;
    case Kind::Server:
      AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
      AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
      AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
      AddExtension(cert.get(), signer, NID_subject_alt_name, r.altNames.c_str());
      break;
    case Kind::Client:
      AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
      AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
      AddExtension(cert.get(), signer, NID_ext_key_usage, "clientAuth");
      break;
  }
  // Signing comes last because the signature covers the names, dates, key and extensions; a change
  // after it would invalidate the certificate.
  if (!X509_sign(cert.get(), issuerKey, EVP_sha256())) Fail("cannot sign " + r.commonName);
  return cert;
}

// Opens path for writing with the given mode (0600 for keys, so no other user may read them).
FILE* Create(const std::string& path, mode_t mode) {
  // The mode counts only when open() creates the file, and the umask can only take bits away from
  // it.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("test certificates: cannot create " + path + ": " + std::strerror(errno));
  FILE* f = fdopen(fd, "w");
  if (!f) {
    // Until fdopen succeeds the descriptor belongs to this function; afterwards fclose closes it.
    close(fd);
    throw std::runtime_error("test certificates: cannot open " + path);
  }
  return f;
}

void WriteCert(const std::string& path, X509* cert) {
  FILE* f = Create(path, 0644);
  const bool ok = PEM_write_X509(f, cert) == 1;
  // fclose is tested first so that the file is closed even after a failed write, and because
  // buffered data may fail only when flushed.
  if (std::fclose(f) != 0 || !ok) Fail("cannot write " + path);
}

void WriteKey(const std::string& path, EVP_PKEY* key) {
  FILE* f = Create(path, 0600);
  // The null cipher leaves the key unencrypted, so a server can load it without a passphrase.
  const bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (std::fclose(f) != 0 || !ok) Fail("cannot write " + path);
}

struct Authority {
  Key key;
  Cert cert;
};

Authority MakeCa(const std::string& name) {
  // The key must exist before the certificate, since Issue() uses it both as the subject's key and
  // as the signing key.
  Authority ca{NewKey(), nullptr};
  // A null issuer makes it self-signed. Its 365 days outlast the 30 days of the leaves.
  ca.cert = Issue({Kind::Ca, name, "", -kDay, 365 * kDay}, ca.key.get(), nullptr, ca.key.get());
  return ca;
}

// Makes a key, has ca sign its certificate and saves both; the stem "server" gives server.pem and
// server.key in folder. Only the paths are returned, as the key object is freed here.
CertificateFiles Signed(const std::string& folder, const std::string& stem, const Authority& ca, const Request& r) {
  const Key key = NewKey();
  const Cert cert = Issue(r, key.get(), ca.cert.get(), ca.key.get());
  CertificateFiles files{folder + "/" + stem + ".pem", folder + "/" + stem + ".key"};
  WriteCert(files.cert, cert.get());
  WriteKey(files.key, key.get());
  return files;
}

}  // namespace

TestCertificates::TestCertificates() {
  std::string folder = (std::filesystem::temp_directory_path() / "tavro-certs-XXXXXX").string();
  // mkdtemp replaces the X characters in the string itself, and creates the folder with access for
  // its owner only.
  if (!mkdtemp(folder.data()))
    throw std::runtime_error("test certificates: mkdtemp: " + std::string(std::strerror(errno)));
  folder_ = folder;
  // The destructor does not run for an object whose constructor throws, so the folder is removed
  // here. The error_code overload keeps a failed removal from replacing the original exception.
  try {
    const Authority ca = MakeCa("tavro test CA");
    const Authority stranger = MakeCa("tavro unknown CA");
    caFile_ = folder_ + "/ca.pem";
    unknownCaFile_ = folder_ + "/unknown-ca.pem";
    WriteCert(caFile_, ca.cert.get());
    WriteCert(unknownCaFile_, stranger.cert.get());

    const std::string ours = std::string("DNS:") + kHostName + ",IP:127.0.0.1";
    server_ = Signed(folder_, "server", ca, {Kind::Server, kHostName, ours});
    expired_ = Signed(folder_, "expired", ca, {Kind::Server, kHostName, ours, -3 * kDay, -kDay});
    wrongHost_ =
        Signed(folder_, "wrong-host", ca, {Kind::Server, kWrongHostName, std::string("DNS:") + kWrongHostName});
    // Names and dates match the good server certificate; only the signer differs, so a failure can
    // come from nothing but trust.
    unknownCa_ = Signed(folder_, "unknown-ca-server", stranger, {Kind::Server, kHostName, ours});
    client_ = Signed(folder_, "client", ca, {Kind::Client, "tavro-test-client", ""});
    unknownCaClient_ = Signed(folder_, "unknown-ca-client", stranger, {Kind::Client, "tavro-stranger-client", ""});
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    throw;
  }
}

TestCertificates::~TestCertificates() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace tavro::test
