// Certificates for TLS tests, made at run time with OpenSSL (no key is ever committed).
//
//   tavro::test::TestCertificates pki;            // a fresh CA and everything it signs, in a temp folder
//   tavro-engine --tls-cert pki.Server().cert --tls-key pki.Server().key
//   client: trust pki.CaFile(), expect the name "localhost" (or the address 127.0.0.1)
//
// Every certificate has its own EC P-256 key. The folder and its files are removed with the object.
#pragma once

#include <string>

namespace tavro::test {

struct CertificateFiles {
  std::string cert;  // PEM certificate
  std::string key;   // PEM private key, unencrypted, mode 0600
};

class TestCertificates {
 public:
  // The name the server certificates (but the wrong-host one) are made out to, with the address
  // 127.0.0.1 beside it.
  static constexpr const char* kHostName = "localhost";
  static constexpr const char* kWrongHostName = "wrong.example";

  // Makes the whole set at once (a few milliseconds); throws std::runtime_error with OpenSSL's
  // reason when it cannot.
  TestCertificates();
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  const std::string& Folder() const { return folder_; }
  // The CA that clients are told to trust.
  const std::string& CaFile() const { return caFile_; }
  // Signed by the CA, valid now, for kHostName and 127.0.0.1.
  const CertificateFiles& Server() const { return server_; }
  // Signed by the CA for kHostName and 127.0.0.1, but its validity ended yesterday.
  const CertificateFiles& ExpiredServer() const { return expired_; }
  // Signed by the CA, valid now, but only for kWrongHostName.
  const CertificateFiles& WrongHostServer() const { return wrongHost_; }
  // Valid now for kHostName and 127.0.0.1, but signed by a CA that nobody trusts.
  const CertificateFiles& UnknownCaServer() const { return unknownCa_; }
  // That other CA's certificate, for a test that wants to trust it after all.
  const std::string& UnknownCaFile() const { return unknownCaFile_; }
  // A client certificate (extended key usage clientAuth, CN "tavro-test-client") signed by the CA.
  const CertificateFiles& Client() const { return client_; }
  // The same kind of client certificate (CN "tavro-stranger-client"), signed by the CA that
  // nobody trusts.
  const CertificateFiles& UnknownCaClient() const { return unknownCaClient_; }

 private:
  std::string folder_;
  std::string caFile_;
  std::string unknownCaFile_;
  CertificateFiles server_, expired_, wrongHost_, unknownCa_, client_, unknownCaClient_;
};

}  // namespace tavro::test
