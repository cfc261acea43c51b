// TLS links through the component against tavro-engine with certificates made for the run:
// a verified link, each certificate check that fails, checks turned off, and each side
// speaking the wrong thing. Every failure is a clear error and none hangs.
#include "EndToEndFixture.h"
#include "tests/support/TestCertificates.h"

#include <unistd.h>

namespace tavro {
namespace {

// Runs the component against an engine process that is given a certificate and key on its command
// line. Each test starts the engine first, because the component needs its port, then writes the
// links file, creates the component and activates it. Events are pumped into log_, and the checks
// read that log, so it has to be cleared wherever a later round must not see earlier entries.
class TlsEndToEnd : public EndToEnd {
 protected:
  void TlsEngine(const test::CertificateFiles& files, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"--tls-cert", files.cert, "--tls-key", files.key};
    args.insert(args.end(), more.begin(), more.end());
    Engine(args);
  }

  test::TestCertificates pki_;
};

TEST_F(TlsEndToEnd, AVerifiedLinkCarriesMessagesByAddressOrByName) {
  TlsEngine(pki_.Server());
  for (const char* name : {"", "localhost"}) {
    LinksFile("[[link]]\nserver = \"127.0.0.1\"\ntls = true\ntls_ca_file = \"" + pki_.CaFile() +
              "\"\ntls_server_name = \"" + name + "\"\n");
    Component(engine_->Port());
    Connect();
    const std::string id = Send(u"+15550100", u"over TLS");
    ASSERT_TRUE(PumpFor("delivered " + id)) << Log();
    EXPECT_EQ(CountPrefix("error"), 0u) << Log();
    sms_->SetActive(false);
    ASSERT_TRUE(PumpFor("disconnected")) << Log();
    // Without this the second round's wait for "disconnected" would be met by the entry left from
    // the first.
    log_.clear();
  }
  // One engine serves both rounds, so its lines add up: two of them mean that each connect made a
  // handshake of its own.
  EXPECT_TRUE(engine_->WaitForLines("TLS handshake done", 2, 2s));
}

TEST_F(TlsEndToEnd, ACertificateThatDoesNotVerifySaysWhichCheckFailedAndIsNotRetried) {
  const struct {
    const test::CertificateFiles& server;
    const char* says;
  } cases[] = {
      {pki_.ExpiredServer(), "the server's certificate has expired"},
      {pki_.WrongHostServer(), "name mismatch: the server's certificate is not for 127.0.0.1"},
      {pki_.UnknownCaServer(), "unknown issuer: the server's certificate was not issued by a trusted authority"},
  };
  for (const auto& c : cases) {
    TlsEngine(c.server);
    LinksFile("[[link]]\ntls = true\ntls_ca_file = \"" + pki_.CaFile() + "\"\n");
    Component(engine_->Port());
    sms_->AutoReconnectIfLinkDown = true;  // even so: not retried
    sms_->SetActive(true);
    ASSERT_TRUE(PumpFor("could not connect")) << Log();
    // Asserted rather than expected, because log_[1] is read next and a shorter log would put that
    // index out of range.
    ASSERT_EQ(log_.size(), 3u) << Log();
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(log_[1].rfind("error 500 The TLS certificate of the message engine at 127.0.0.1:" +
                                std::to_string(engine_->Port()) + " did not verify: ",
                            0),
              0u)
        << log_[1];
    EXPECT_NE(log_[1].find(c.says), std::string::npos) << log_[1];
    // The condition never holds, so this pumps for the whole 400 ms and gives a retry the time to
    // show up as a fourth entry.
    Pump([] { return false; }, 400ms);
    EXPECT_EQ(log_.size(), 3u) << "retried: " << Log();
    sms_->SetActive(false);
    // The next round starts another engine with another certificate, so this component goes first.
    // The log is emptied with it, since the size of 3 and the index 1 count from an empty log.
    sms_.reset();
    log_.clear();
  }
}

// An engine that requires client certificates (--tls-client-ca) takes the driver's
// tls_client_cert and tls_client_key; without them, or with a certificate of another CA, the
// link does not come up, and the engine says why.
TEST_F(TlsEndToEnd, AClientCertificateFromTheLinksFileIsShownToAnEngineThatRequiresOne) {
  TlsEngine(pki_.Server(), {"--tls-client-ca", pki_.CaFile()});
  const struct {
    const char* name;
    const test::CertificateFiles* client;
    const char* engineSays;  // for a refused one
    const char* hostHears;   // and what the host is told of it
  } cases[] = {
      {"the client CA's", &pki_.Client(), nullptr, nullptr},
      {"none", nullptr, "the client sent no certificate", "set tls_client_cert and tls_client_key"},
      {"another CA's", &pki_.UnknownCaClient(), "the client's certificate is not taken: unable to get local issuer",
       "did not accept the client certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string links = "[[link]]\nserver = \"127.0.0.1\"\ntls = true\ntls_ca_file = \"" + pki_.CaFile() + "\"\n";
    if (c.client) links += "tls_client_cert = \"" + c.client->cert + "\"\ntls_client_key = \"" + c.client->key + "\"\n";
    LinksFile(links);
    Component(engine_->Port());
    if (!c.engineSays) {
      Connect();
      const std::string id = Send(u"+15550100", u"with a client certificate");
      ASSERT_TRUE(PumpFor("delivered " + id)) << Log();
      EXPECT_TRUE(engine_->WaitForLine("client certificate CN=tavro-test-client", 2s));
      sms_->SetActive(false);
      ASSERT_TRUE(PumpFor("disconnected")) << Log();
    } else {
      sms_->SetActive(true);
      ASSERT_TRUE(PumpFor("could not connect", 1, 5s)) << Log();
      EXPECT_EQ(CountPrefix("connected"), 0u) << Log();
      EXPECT_TRUE(engine_->WaitForLine(c.engineSays, 2s));
      // The host hears why, once, and the link is not tried again until the next connect.
      EXPECT_EQ(CountPrefix("error 500 The message engine at 127.0.0.1:"), 1u) << Log();
      EXPECT_NE(Log().find(c.hostHears), std::string::npos) << Log();
      Pump([] { return false; }, 300ms);
      EXPECT_EQ(CountPrefix("connecting"), 1u) << "retried: " << Log();
    }
    sms_.reset();
    log_.clear();
  }
}

TEST_F(TlsEndToEnd, ChecksTurnedOffConnectAnywayAndWarnOnEveryConnect) {
  TlsEngine(pki_.UnknownCaServer());
  // The process id keeps test runs at the same time from sharing one log file, where the warnings
  // of both would be counted.
  const std::string logFile =
      (std::filesystem::temp_directory_path() / ("tls-warning-" + std::to_string(::getpid()) + ".log")).string();
  LinksFile("[[link]]\ntls = true\ntls_verify = false\nlog = \"warning\"\nlog_file = \"" + logFile + "\"\n");
  Component(engine_->Port());
  for (int i = 0; i < 2; ++i) {
    sms_->SetActive(true);
    // The log is not cleared between rounds, so the expected count rises with i: the second round
    // waits for the second "connected" and cannot be satisfied by the first.
    ASSERT_TRUE(PumpFor("connected", i + 1)) << Log();
    sms_->SetActive(false);
    ASSERT_TRUE(PumpFor("disconnected", i + 1)) << Log();
  }
  std::ifstream in(logFile);
  std::size_t warnings = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find(" warning 127.0.0.1:") != std::string::npos &&
        line.find("TLS certificate checks are off") != std::string::npos) {
      ++warnings;
    }
  }
  std::filesystem::remove(logFile);
  // One component made both connects, so a warning given once per component would leave 1 here.
  EXPECT_EQ(warnings, 2u);
}

TEST_F(TlsEndToEnd, EachSideSpeakingTheWrongThingIsAClearErrorAtOnce) {
  // A TLS client at a plain engine.
  Engine();
  LinksFile("[[link]]\ntls = true\ntls_ca_file = \"" + pki_.CaFile() + "\"\n");
  Component(engine_->Port());
  sms_->SetActive(true);
  // The short limit is part of the check: a client that just waited for the other side to speak
  // TLS would run past 3 seconds.
  ASSERT_TRUE(PumpFor("could not connect", 1, 3s)) << Log();
  EXPECT_EQ(CountPrefix("error 500 No TLS connection to the message engine at 127.0.0.1:"), 1u) << Log();
  EXPECT_NE(Log().find("does the server speak TLS on this port?"), std::string::npos) << Log();
  // The second half waits for the same "could not connect" text, which the old entry would satisfy
  // at once.
  sms_.reset();
  log_.clear();

  // A plain client at a TLS engine.
  TlsEngine(pki_.Server());
  LinksFile("[[link]]\ntls = false\n");
  Component(engine_->Port());
  sms_->SetActive(true);
  ASSERT_TRUE(PumpFor("could not connect", 1, 3s)) << Log();
  // The plain client sees no TLS error, just a connection closed before its bind was answered, so
  // the message can only suggest the setting.
  EXPECT_EQ(CountPrefix("error 500 The message engine closed the connection without answering bind_transceiver; "
                        "if it expects TLS, set tls = true"),
            1u)
      << Log();
}

}  // namespace
}  // namespace tavro
