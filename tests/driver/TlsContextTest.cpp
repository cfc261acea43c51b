// The TLS client context: files that cannot be used are refused in words that name them.
// Handshakes against a real TLS server are in the end-to-end tests.
#include <gtest/gtest.h>

#include "driver/TlsContext.h"
#include "tests/support/TestCertificates.h"

namespace tavro::driver {
namespace {

// Calls MakeTlsContext and TlsPeerName directly on a Config, so no socket or server is involved. A
// refused setup gives a false result and an error text. The first two tests also include a setup
// that must be accepted, so a function that refused everything would not pass.
TEST(TlsContext, FilesThatCannotBeUsedAreNamed) {
  const struct {
    std::string Config::*member;
    const char* says;
  } cases[] = {
      {&Config::tls_ca_file, "The CA file /no/such/ca.pem (tls_ca_file) cannot be used"},
      {&Config::tls_client_cert, "The client certificate /no/such/ca.pem (tls_client_cert) cannot be used"},
      {&Config::tls_client_key, "tls_client_key is set without tls_client_cert"},
  };
  for (const auto& c : cases) {
    Config config;
    config.tls = true;
    // The member pointer sets one option per round and leaves the others at their defaults. In the
    // third round the key therefore stands alone, and the complaint is about the missing
    // certificate option, not about the path.
    config.*c.member = "/no/such/ca.pem";
    std::string error;
    EXPECT_FALSE(MakeTlsContext(config, error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }

  Config plain;
  plain.tls = true;
  std::string error;
  EXPECT_TRUE(MakeTlsContext(plain, error)) << error;  // the system's trust store
}

TEST(TlsContext, AClientCertificateNeedsItsOwnKey) {
  test::TestCertificates pki;
  Config config;
  config.tls = true;
  config.tls_ca_file = pki.CaFile();
  config.tls_client_cert = pki.Client().cert;
  config.tls_client_key = pki.Client().key;
  std::string error;
  EXPECT_TRUE(MakeTlsContext(config, error)) << error;

  // The CA file and the certificate stay as they were in the accepted setup, so the swapped key is
  // the only possible cause of the refusal.
  config.tls_client_key = pki.Server().key;
  EXPECT_FALSE(MakeTlsContext(config, error));
  EXPECT_NE(error.find("does not belong to the certificate " + pki.Client().cert), std::string::npos) << error;
}

TEST(TlsContext, TheNameToCheckIsTheServerUnlessTlsServerNameSaysOtherwise) {
  Config config;
  EXPECT_EQ(TlsPeerName(config, "smsc.example.net"), "smsc.example.net");
  config.tls_server_name = "tls.example.net";
  EXPECT_EQ(TlsPeerName(config, "10.0.0.7"), "tls.example.net");
}

}  // namespace
}  // namespace tavro::driver
