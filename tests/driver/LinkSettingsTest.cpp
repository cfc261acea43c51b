// A link's settings against a scripted SMSC: what each key puts into the PDUs, the window and
// the rate it holds to, the protocol log it writes, and settings that stop the connect.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "SessionFixture.h"

namespace tavro::driver {
namespace {

using namespace std::chrono_literals;
using test::EnvelopeFields;
using test::EnvelopeText;
using test::FastConfig;
using test::Notification;
namespace cmd = smpp::cmd;
namespace status = smpp::status;
namespace fs = std::filesystem;

class LinkSettingsTest : public test::SessionFixture {
 protected:
  LinkSettingsTest() {
    std::string pattern = (fs::temp_directory_path() / "link-settings-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  ~LinkSettingsTest() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Each "connect" gets these settings, as the links file would give them.
  void Start(Config config, std::string error = {}) {
    SessionFixture::Start(FastConfig(), [config, error](const Login&) {
      LinksFileResult r;
      if (error.empty()) r.settings = LinkSettings{config, "links.toml, line 1"};
      r.error = error;
      return r;
    });
  }

  void Online(Config config) {
    Start(config);
    GoOnline();
  }

  std::vector<std::string> FileLines(const std::string& path) const {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path dir_;
};

TEST_F(LinkSettingsTest, BindCarriesSystemTypeAndAddressRangeAndSubmitsAskForTheChosenReceipts) {
  const struct {
    ReceiptRequest request;
    std::uint8_t flags;
  } cases[] = {{ReceiptRequest::All, 0x11}, {ReceiptRequest::Final, 0x01}, {ReceiptRequest::None, 0x00}};
  for (const auto& c : cases) {
    Config config = FastConfig();
    config.system_type = "VMA";
    config.address_range = "^4930";
    config.registered_delivery = c.request;
    Online(config);
    EXPECT_EQ(peer_.LastBind().system_type, "VMA");
    EXPECT_EQ(peer_.LastBind().address_range, "^4930");
    Send("1");
    auto submit = peer_.ReadCommand(cmd::SubmitSm);
    ASSERT_TRUE(submit);
    EXPECT_EQ(std::get<smpp::ShortMessage>(submit->body).registered_delivery, c.flags) << ToText(c.request);
    peer_.Send(smpp::MakeSubmitResp(submit->sequence_number, status::ROK, "m1"));
    ASSERT_TRUE(recorder_.WaitFor("sendSuccess", "1;m1"));
    driver_.reset();
    io_->Stop();
    recorder_.Clear();
  }
}

TEST_F(LinkSettingsTest, TheWindowCapsWhatIsOutstanding) {
  Config config = FastConfig();
  config.window = 3;
  Online(config);
  for (int i = 1; i <= 5; ++i) Send(std::to_string(i));
  std::vector<smpp::Pdu> submits;
  for (int i = 0; i < 3; ++i) {
    auto submit = peer_.ReadCommand(cmd::SubmitSm);
    ASSERT_TRUE(submit);
    submits.push_back(*submit);
  }
  EXPECT_FALSE(peer_.ReadCommand(cmd::SubmitSm, 300ms)) << "a fourth submit went out with three unanswered";
  peer_.Send(smpp::MakeSubmitResp(submits[0].sequence_number, status::ROK, "m1"));
  EXPECT_TRUE(peer_.ReadCommand(cmd::SubmitSm)) << "an answer did not make room for the next submit";
}

TEST_F(LinkSettingsTest, ThroughputHoldsTheRateWithEveryPartCounted) {
  // 25 submits a second: 50 two-part messages are 100 submits, a burst of 25 and then 25 a
  // second, so the last one goes out about 3 s after the first.
  constexpr unsigned kRate = 25;
  Config config = FastConfig();
  config.throughput = kRate;
  config.window = 1000;
  Online(config);
  const std::string longText(200, 'x');  // two parts in GSM 03.38
  for (int i = 0; i < 50; ++i) Send(std::to_string(i), longText);

  std::vector<std::chrono::steady_clock::time_point> arrived;
  while (arrived.size() < 100) {
    auto submit = peer_.ReadCommand(cmd::SubmitSm, 3s);
    ASSERT_TRUE(submit) << "after " << arrived.size() << " submits";
    arrived.push_back(std::chrono::steady_clock::now());
    peer_.Send(smpp::MakeSubmitResp(submit->sequence_number, status::ROK, "m" + std::to_string(arrived.size())));
  }
  // The rate over the run, past the first burst: within 10 % of the setting. A loaded machine
  // only makes the run longer, and the upper bound leaves room for that.
  const double seconds = std::chrono::duration<double>(arrived.back() - arrived.front()).count();
  const double rate = (100.0 - kRate) / seconds;
  EXPECT_GE(rate, kRate * 0.9) << seconds << " s";
  EXPECT_LE(rate, kRate * 1.1) << seconds << " s";
  ASSERT_TRUE(recorder_.WaitFor("sendSuccess", "", 50));
}

TEST_F(LinkSettingsTest, SettingsThatCannotBeUsedStopTheConnectWithoutRetry) {
  Config missingCa = FastConfig();
  missingCa.tls = true;
  missingCa.tls_ca_file = (dir_ / "missing-ca.pem").string();
  Config badLog = FastConfig();
  badLog.log = LogLevel::Info;
  badLog.log_file = (dir_ / "no-such-dir" / "link.log").string();
  const struct {
    Config config;
    std::string error;  // from the links file
    std::string says;
  } cases[] = {
      {FastConfig(), "The links file /x/links.toml, line 3: unknown key 'windwo'; correct the file and connect again",
       "unknown key 'windwo'"},
      {missingCa, "", "missing-ca.pem (tls_ca_file) cannot be used"},
      {badLog, "", "link.log cannot be opened for writing"},
  };
  for (const auto& c : cases) {
    Start(c.config, c.error);
    driver_->Connect();
    ASSERT_TRUE(recorder_.WaitFor("connectionState", "offline")) << c.says;
    const auto all = recorder_.All();
    ASSERT_EQ(all.size(), 3u) << c.says;
    EXPECT_EQ(all[0], (Notification{"connectionState", "connecting"}));
    EXPECT_EQ(all[1].command, "unknownError");
    EXPECT_NE(all[1].payload.find(c.says), std::string::npos) << all[1].payload;
    if (c.error.empty()) {
      EXPECT_NE(all[1].payload.find("(settings of the links file links.toml, line 1)"), std::string::npos);
    }
    // No attempt, none later, and nothing is taken to send until the next "connect".
    EXPECT_FALSE(peer_.Accept(300ms));
    EXPECT_EQ(driver_->Envelope(EnvelopeText(EnvelopeFields()).c_str()), std::optional<std::string>("not connected"));
    EXPECT_EQ(recorder_.All().size(), 3u);
    driver_.reset();
    io_->Stop();
    recorder_.Clear();
  }
}

TEST_F(LinkSettingsTest, AHandshakeThatNeverEndsIsAConnectTimeoutAndIsRetried) {
  Config config = FastConfig();
  config.tls = true;
  config.tls_verify = false;
  config.connect_timeout = 300ms;
  Start(config);
  driver_->Connect();
  ASSERT_TRUE(peer_.Accept());  // takes the connection and never answers the ClientHello
  ASSERT_TRUE(recorder_.WaitFor("connectionState", "offline", 1, 3s));
  ASSERT_TRUE(recorder_.WaitFor("connectionState", "connecting", 2, 3s)) << "no retry after the timeout";
  EXPECT_TRUE(peer_.Accept()) << "the retry did not connect";
  for (const Notification& n : recorder_.All()) EXPECT_EQ(n.command, "connectionState") << n.payload;
}

TEST_F(LinkSettingsTest, TheProtocolLogHasTheLinksEventsAndAtPduEveryPduButNeverThePassword) {
  const std::string pduLog = (dir_ / "pdu.log").string();
  const std::string infoLog = (dir_ / "info.log").string();
  for (const auto& [level, path] : {std::pair{LogLevel::Pdu, pduLog}, std::pair{LogLevel::Info, infoLog}}) {
    Config config = FastConfig();
    config.log = level;
    config.log_file = path;
    Online(config);
    Send("7", "Hello log");
    auto submit = peer_.ReadCommand(cmd::SubmitSm);
    ASSERT_TRUE(submit);
    peer_.Send(smpp::MakeSubmitResp(submit->sequence_number, status::ROK, "m7"));
    ASSERT_TRUE(recorder_.WaitFor("sendSuccess", "7;m7"));
    driver_->Disconnect();
    auto unbind = peer_.ReadCommand(cmd::Unbind);
    ASSERT_TRUE(unbind);
    peer_.Send(smpp::MakeResponse(*unbind, status::ROK));
    ASSERT_TRUE(recorder_.WaitFor("connectionState", "offline"));
    driver_.reset();
    io_->Stop();
    recorder_.Clear();
  }

  const std::string link = " 127.0.0.1:" + std::to_string(peer_.Port()) + " user: ";
  auto has = [&](const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  const auto pdu = FileLines(pduLog);
  EXPECT_TRUE(has(pdu, " info" + link + "connecting as transceiver"));
  EXPECT_TRUE(has(pdu, " info" + link + "bind_transceiver ok"));
  EXPECT_TRUE(has(pdu, " pdu" + link + "sent bind_transceiver seq=1 status=0 system_id=\"user\" password=***"));
  EXPECT_TRUE(has(pdu, " pdu" + link + "received bind_transceiver_resp"));
  EXPECT_TRUE(has(pdu, "sent submit_sm seq=2 status=0 src=\"+15550002\" dst=\"+15550001\""));
  EXPECT_TRUE(has(pdu, "text=\"Hello log\""));
  EXPECT_TRUE(has(pdu, "received submit_sm_resp seq=2 status=0 message_id=\"m7\""));
  EXPECT_TRUE(has(pdu, " info" + link + "unbound"));
  for (const std::string& l : pdu) EXPECT_EQ(l.find("pw"), std::string::npos) << l;

  const auto info = FileLines(infoLog);
  EXPECT_TRUE(has(info, " info" + link + "connection state online"));
  EXPECT_FALSE(has(info, " pdu "));
  EXPECT_FALSE(has(info, " debug "));
}

}  // namespace
}  // namespace tavro::driver
