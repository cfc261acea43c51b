// The certificates other tests rely on fail verification exactly where they promise to, and
// nowhere else: checked with OpenSSL's own verifier, apart from any TLS code of ours.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>
#include <cstdio>
#include <memory>

#include "tests/support/TestCertificates.h"

namespace tavro::test {
namespace {

// Returns null when the file cannot be opened or parsed; otherwise the caller must free the
// certificate.
X509* ReadCert(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return nullptr;
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return cert;
}

struct Verdict {
  int error = X509_V_OK;  // X509_V_OK when the chain verifies
  bool hostMatches = false;
  bool ipMatches = false;
};

// Checks certFile with caFile as the only trusted certificate. Chain and names are judged
// separately, because X509_verify_cert is given no host to expect here: a certificate for another
// host still yields X509_V_OK, with hostMatches false.
Verdict Verify(const std::string& certFile, const std::string& caFile, int purpose = X509_PURPOSE_SSL_SERVER) {
  Verdict v;
  X509* cert = ReadCert(certFile);
  X509* ca = ReadCert(caFile);
  X509_STORE* store = X509_STORE_new();
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  // ASSERT_TRUE needs a void function, so this records the failure and the if below skips the
  // work. The returned error is then still X509_V_OK, but the test has already failed.
  EXPECT_TRUE(cert && ca && store && ctx);
  if (cert && ca && store && ctx) {
    // The store takes its own reference, so ca is still freed separately below.
    X509_STORE_add_cert(store, ca);
    X509_STORE_CTX_init(ctx, store, cert, nullptr);
    X509_STORE_CTX_set_purpose(ctx, purpose);
    v.error = X509_verify_cert(ctx) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx);
    v.hostMatches = X509_check_host(cert, TestCertificates::kHostName, 0, 0, nullptr) == 1;
    v.ipMatches = X509_check_ip_asc(cert, "127.0.0.1", 0) == 1;
  }
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  X509_free(ca);
  X509_free(cert);
  return v;
}

TEST(TestCertificates, EachServerCertificateFailsOnlyTheCheckItIsMadeFor) {
  TestCertificates pki;
  // Holds references into pki, so the cases must not outlive it. The host flag is the expected
  // result for both the name and the address, since the wrong-host certificate covers neither.
  struct Case {
    const char* name;
    const CertificateFiles& files;
    int error;
    bool host;
  };
  const Case cases[] = {
      {"valid", pki.Server(), X509_V_OK, true},
      {"expired", pki.ExpiredServer(), X509_V_ERR_CERT_HAS_EXPIRED, true},
      {"wrong host", pki.WrongHostServer(), X509_V_OK, false},
      {"unknown CA", pki.UnknownCaServer(), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, true},
  };
  for (const auto& c : cases) {
    const Verdict v = Verify(c.files.cert, pki.CaFile());
    EXPECT_EQ(v.error, c.error) << c.name << ": " << X509_verify_cert_error_string(v.error);
    EXPECT_EQ(v.hostMatches, c.host) << c.name;
    EXPECT_EQ(v.ipMatches, c.host) << c.name;
  }
  // The stranger's server verifies against the stranger's CA.
  EXPECT_EQ(Verify(pki.UnknownCaServer().cert, pki.UnknownCaFile()).error, X509_V_OK);
}

TEST(TestCertificates, ClientCertificateIsForClientsAndKeysAreTheOwnersOnly) {
  TestCertificates pki;
  X509* client = ReadCert(pki.Client().cert);
  ASSERT_TRUE(client);
  EXPECT_EQ(X509_check_purpose(client, X509_PURPOSE_SSL_CLIENT, 0), 1);
  // The extended key usage allows only clientAuth, so the server purpose has to be refused. The
  // last argument, 0, asks about use as a leaf and not as a CA.
  EXPECT_NE(X509_check_purpose(client, X509_PURPOSE_SSL_SERVER, 0), 1);
  X509_free(client);
  // Each client certificate verifies against its own CA only.
  EXPECT_EQ(Verify(pki.Client().cert, pki.CaFile(), X509_PURPOSE_SSL_CLIENT).error, X509_V_OK);
  // The stranger CA has a different subject name, so the verifier finds no issuer in the store and
  // never gets as far as a signature check.
  EXPECT_EQ(Verify(pki.UnknownCaClient().cert, pki.CaFile(), X509_PURPOSE_SSL_CLIENT).error,
            X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
  EXPECT_EQ(Verify(pki.UnknownCaClient().cert, pki.UnknownCaFile(), X509_PURPOSE_SSL_CLIENT).error, X509_V_OK);
  for (const auto* files : {&pki.Server(), &pki.Client(), &pki.ExpiredServer()}) {
    struct stat st {};
    ASSERT_EQ(stat(files->key.c_str(), &st), 0) << files->key;
    // The mask 0077 picks the group and other bits: 0600 gives 0, while 0644 would give 044 and
    // fail.
    EXPECT_EQ(st.st_mode & 0077, 0u) << files->key << " is readable by others";
  }
}

TEST(TestCertificates, TheFolderGoesWithTheObject) {
  std::string folder;
  {
    // The inner block ends the object's life before the last check. The path is copied out because
    // Folder() returns a reference into the object.
    TestCertificates pki;
    folder = pki.Folder();
    struct stat st {};
    // Shows that the folder existed while the object lived; without it the final check would also
    // pass if nothing had ever been created.
    ASSERT_EQ(stat(pki.CaFile().c_str(), &st), 0);
  }
  struct stat st {};
  EXPECT_NE(stat(folder.c_str(), &st), 0) << folder << " is still there";
}

}  // namespace
}  // namespace tavro::test
