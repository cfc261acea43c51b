// The listener in TLS: binds and traffic over TLS 1.2 or later, clients that speak the wrong
// thing fail cleanly and the engine goes on serving, and certificates that cannot be used stop
// it at start with exit code 2.
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <algorithm>

#include "tavro/DefaultPassword.h"
#include "tests/engine/CleanExit.h"
#include "tests/engine/InProcessEngine.h"
#include "tests/engine/RawClient.h"
#include "tests/support/EngineProcess.h"
#include "tests/support/TestCertificates.h"

namespace tavro::test {
namespace {

namespace cmd = smpp::cmd;
namespace st = smpp::status;

class EngineTls : public ::testing::Test {
 protected:
  std::vector<std::string> TlsArgs(const CertificateFiles& files) const {
    return {"--tls-cert", files.cert, "--tls-key", files.key, "--receipt-delay", "0"};
  }
  TlsClientSettings Trusting() const {
    TlsClientSettings settings;
    settings.caFile = pki_.CaFile();
    return settings;
  }

  // Binds over TLS and sends one message to the echo number: the link works end to end.
  void ExpectWorkingTlsLink(std::uint16_t port) {
    // Opens a connection of its own, so it can follow a failed handshake and show that the engine
    // still takes new clients. The assertions leave only this helper, not the calling test.
    RawClient client(port, Trusting());
    ASSERT_EQ(client.Bind(cmd::BindTransceiver, "admin", kDefaultPassword), st::ROK);
    const auto resp = client.Submit(TextMessage("+19995550101", "over TLS"));
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->command_status, st::ROK);
    const auto echo = client.NextDeliver();
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->short_message, "over TLS");
  }

  // Created anew for each test. As a fixture member it outlives the engine started in the test
  // body, so the certificate files are there when the engine reads them.
  TestCertificates pki_;
};

TEST_F(EngineTls, BindsSubmitsAndReceivesOverTlsThenClosesWithCloseNotify) {
  EngineProcess engine(TlsArgs(pki_.Server()));
  // The TLS line is the second one, so once it has appeared both lines can be read from the log.
  ASSERT_TRUE(engine.WaitForLine("TLS 1.2 or later", 5s));
  const auto lines = engine.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "listening on 127.0.0.1:" + std::to_string(engine.Port()));
  // rfind with position 0 matches only at the start of the line, so whatever follows the prefix is
  // left open.
  EXPECT_EQ(lines[1].rfind("TLS 1.2 or later, certificate CN=localhost", 0), 0u) << lines[1];

  auto client = std::make_unique<RawClient>(engine.Port(), Trusting());
  // Kept for the log check further down: the engine must report the same version that the client
  // negotiated.
  const std::string version = client->TlsVersion();
  EXPECT_TRUE(version == "TLSv1.2" || version == "TLSv1.3") << version;
  ASSERT_EQ(client->Bind(cmd::BindTransceiver, "admin", kDefaultPassword), st::ROK);
  // Enough for several TLS records each way.
  const std::string text(160, 'T');
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(client->Submit(TextMessage("+19995550101", text, 0x01)));
  int echoes = 0, receipts = 0;
  // 50 submits give an echo and a receipt each, so 100 deliveries. They may arrive mixed, so they
  // are counted by type instead of being checked in order.
  for (int i = 0; i < 100; ++i) {
    const auto sm = client->NextDeliver();
    ASSERT_TRUE(sm) << "deliver_sm " << i;
    (sm->esm_class & smpp::esm::TypeMask) ? ++receipts : ++echoes;
  }
  EXPECT_EQ(echoes, 50);
  EXPECT_EQ(receipts, 50);
  EXPECT_TRUE(engine.WaitForLine("TLS handshake done: " + version, 5s));

  ASSERT_TRUE(client->Request(smpp::Pdu{cmd::Unbind, 0, 0, smpp::Empty{}}));
  EXPECT_TRUE(client->WaitClosed(2s)) << "the engine's close_notify did not come";
  client.reset();  // the client closes in turn, which ends the engine's wait for its close_notify
  EXPECT_TRUE(engine.WaitForLine("closed (unbind)", 2s));

  // Must stay in scope until the engine has exited; it is connected but never binds.
  RawClient stillOpen(engine.Port(), Trusting());  // a TLS session open at SIGTERM
  ExpectCleanExit(engine);
}

TEST_F(EngineTls, ClientsOlderThanTls12AreRefused) {
  EngineProcess engine(TlsArgs(pki_.Server()));
  auto old = Trusting();
  // Caps the client below the engine's minimum, so they share no version and the handshake, which
  // runs in the RawClient constructor, throws.
  old.maxVersion = TLS1_1_VERSION;
  EXPECT_THROW(RawClient(engine.Port(), old), std::runtime_error);
  EXPECT_TRUE(engine.WaitForLine("TLS handshake failed", 5s));
  ExpectWorkingTlsLink(engine.Port());
}

TEST_F(EngineTls, APlainClientGetsNoAnswerAndIsClosedWhileTheEngineServesOn) {
  EngineProcess engine(TlsArgs(pki_.Server()));
  RawClient plain(engine.Port());
  smpp::Bind bind;
  bind.system_id = "admin";
  bind.password = kDefaultPassword;
  // The engine reads the PDU as a TLS record. A short PDU starts with a 0x00 length octet where a
  // handshake record has 0x16, so the handshake fails and no SMPP answer is sent.
  EXPECT_FALSE(plain.Request(smpp::MakeBind(cmd::BindTransceiver, 0, bind), 2s));
  EXPECT_TRUE(plain.WaitClosed(2s));
  EXPECT_TRUE(engine.WaitForLine("closed (TLS handshake failed", 5s));
  ExpectWorkingTlsLink(engine.Port());
  ExpectCleanExit(engine);
}

TEST_F(EngineTls, AClientThatNeverStartsTheHandshakeIsClosedByTheBindTimeout) {
  auto args = TlsArgs(pki_.Server());
  args.insert(args.end(), {"--bind-timeout", "300"});
  InProcessEngine engine(args);
  RawClient silent(engine.Port());
  ASSERT_TRUE(engine.WaitForLine("connected from", 5s));
  engine.Advance(299ms);
  EXPECT_EQ(engine.CountLines("closed"), 0u) << "closed before its bind timeout";
  engine.Advance(1ms);
  EXPECT_TRUE(silent.WaitClosed(5s));
  EXPECT_EQ(engine.CountLines("closed (no bind within 300 ms)"), 1u);
  // The engine serves on.
  ExpectWorkingTlsLink(engine.Port());
}

TEST_F(EngineTls, ATlsClientToAPlainListenerFailsAtOnceWhileTheEngineServesOn) {
  EngineProcess engine;
  auto settings = Trusting();
  // Well above the 5 s checked below, so a client that merely ran into its own timeout would fail
  // the test.
  settings.handshakeTimeout = 10s;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(RawClient(engine.Port(), settings), std::runtime_error);
  // The engine refuses the ClientHello as a PDU of impossible length and closes: the client is
  // not left waiting for its handshake timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // A ClientHello record starts with 0x16 0x03, which read as a four-octet length gives more than
  // 369 million.
  EXPECT_TRUE(engine.WaitForLine("closed (invalid command_length)", 5s));
  EXPECT_NO_THROW(BoundClient(engine.Port()));
}

// With --tls-client-ca a client must show a certificate that CA signed: the right one binds; none,
// or one from another CA, is refused in the handshake with a line that says why, and the engine
// serves on.
TEST_F(EngineTls, ClientCertificatesSignedByTheClientCaAreRequired) {
  auto args = TlsArgs(pki_.Server());
  args.insert(args.end(), {"--tls-client-ca", pki_.CaFile()});
  EngineProcess engine(args);
  ASSERT_TRUE(engine.WaitForLine("TLS clients must show a certificate signed by CN=tavro test CA", 5s));

  struct Case {
    const char* name;
    const CertificateFiles* client;
    const char* line;  // the engine's, for a refused one
  };
  const Case cases[] = {
      {"the client CA's", &pki_.Client(), nullptr},
      {"none", nullptr, "the client sent no certificate; --tls-client-ca requires one its CA signed"},
      {"another CA's", &pki_.UnknownCaClient(),
       "the client's certificate is not taken: unable to get local issuer certificate"},
  };
  // TLS 1.2 refuses a client within the handshake, TLS 1.3 after the client's side of it.
  for (const int version : {TLS1_2_VERSION, 0}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (version ? ", TLS 1.2" : ", TLS 1.3"));
      auto settings = Trusting();
      settings.maxVersion = version;
      if (c.client) {
        settings.certFile = c.client->cert;
        settings.keyFile = c.client->key;
      }
      std::unique_ptr<RawClient> client;
      try {
        client = std::make_unique<RawClient>(engine.Port(), settings);
      } catch (const std::runtime_error& e) {
        EXPECT_TRUE(c.line) << e.what();
      }
      if (!c.line) {
        ASSERT_TRUE(client);
        ASSERT_EQ(client->Bind(cmd::BindTransceiver, "admin", kDefaultPassword), st::ROK);
        EXPECT_TRUE(engine.WaitForLines(", client certificate CN=tavro-test-client", version ? 1 : 2, 5s));
        continue;
      }
      // TLS 1.3 refuses after the client's side of the handshake is done: no bind is answered.
      if (client) {
        EXPECT_NE(client->Bind(cmd::BindTransceiver, "admin", kDefaultPassword), st::ROK);
      }
      EXPECT_TRUE(engine.WaitForLine(std::string("closed (TLS handshake failed: "), 5s));
      EXPECT_TRUE(engine.WaitForLines(c.line, version ? 1 : 2, 5s));
    }
  }
  // Only the client with the right certificate got as far as a bind.
  const auto lines = engine.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("bind_transceiver as") != std::string::npos; }),
            2);
  ExpectCleanExit(engine);
}

struct BadTlsCase {
  const char* name;
  // A function instead of a ready list, because the certificate paths exist only once the test has
  // created its TestCertificates, after the cases are set up.
  std::function<std::vector<std::string>(const TestCertificates&)> args;
  std::string message;
};
void PrintTo(const BadTlsCase& c, std::ostream* os) { *os << c.name; }

class BadTlsSettings : public ::testing::TestWithParam<BadTlsCase> {};

TEST_P(BadTlsSettings, StopTheEngineAtStartWithCodeTwo) {
  TestCertificates pki;
  const auto run = RunEngine(GetParam().args(pki));
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
  // The engine must give up before it opens the port, so that no client can reach a listener with
  // unusable certificates.
  EXPECT_EQ(run.out.find("listening on"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, BadTlsSettings,
    ::testing::Values(
        BadTlsCase{"cert_without_key",
                   [](const TestCertificates& p) {
                     return std::vector<std::string>{"--tls-cert", p.Server().cert};
                   },
                   "--tls-cert needs --tls-key"},
        BadTlsCase{"key_without_cert",
                   [](const TestCertificates& p) {
                     return std::vector<std::string>{"--tls-key", p.Server().key};
                   },
                   "--tls-key needs --tls-cert"},
        BadTlsCase{
            "missing_file",
            [](const TestCertificates& p) {
              return std::vector<std::string>{"--tls-cert", p.Folder() + "/none.pem", "--tls-key", p.Server().key};
            },
            "--tls-cert: File does not exist"},
        BadTlsCase{"key_as_cert",
                   [](const TestCertificates& p) {
                     return std::vector<std::string>{"--tls-cert", p.Server().key, "--tls-key", p.Server().key};
                   },
                   "--tls-cert "},
        BadTlsCase{"cert_as_key",
                   [](const TestCertificates& p) {
                     return std::vector<std::string>{"--tls-cert", p.Server().cert, "--tls-key", p.Server().cert};
                   },
                   "it wants an unencrypted PEM private key"},
        BadTlsCase{"another_certificates_key",
                   [](const TestCertificates& p) {
                     return std::vector<std::string>{"--tls-cert", p.Server().cert, "--tls-key", p.Client().key};
                   },
                   "is not the key of the certificate"},
        BadTlsCase{"client_ca_without_tls",
                   [](const TestCertificates& p) {
                     return std::vector<std::string>{"--tls-client-ca", p.CaFile()};
                   },
                   "--tls-client-ca needs --tls-cert and --tls-key"},
        BadTlsCase{"client_ca_that_is_a_key",
                   [](const TestCertificates& p) {
                     return std::vector<std::string>{"--tls-cert",   p.Server().cert,   "--tls-key",
                                                     p.Server().key, "--tls-client-ca", p.Server().key};
                   },
                   "--tls-client-ca "}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tavro::test
