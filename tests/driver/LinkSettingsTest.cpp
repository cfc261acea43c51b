// A link's settings against a scripted SMSC: what each key puts into the PDUs, the window and
// the rate it holds to, the protocol log it writes, and settings that stop the connect.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "LinkSettingsFixture.h"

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

class LinkSettingsTest : public LinkSettingsFixture {
 protected:
  // A file that cannot be opened gives an empty list, so a missing log shows as failed searches
  // for its lines.
  std::vector<std::string> FileLines(const std::string& path) const {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(LinkSettingsTest, BindCarriesSystemTypeAndAddressRangeAndSubmitsAskForTheChosenReceipts) {
  const struct {
    ReceiptRequest request;
    // Bits of the SMPP registered_delivery field: 0x01 asks for a receipt on the final outcome,
    // success or failure, and 0x10 adds intermediate notifications, so All is 0x01 + 0x10 = 0x11.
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
    // Each request runs on a new driver instance. The recorder is cleared as well, since the next
    // round waits for the same "1;m1" and would otherwise be satisfied by this round's.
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
  // The marker is an exchange that the driver has to answer, and the result holds what arrived
  // ahead of that answer. An empty result therefore shows that submits 4 and 5 are being held
  // back, without relying on a fixed wait.
  const auto before = peer_.Marker();
  ASSERT_TRUE(before) << "the marker was not answered";
  EXPECT_TRUE(before->empty()) << "a fourth submit went out with three unanswered";
  // One answer brings the outstanding count from 3 to 2, which lets message 4 go out.
  peer_.Send(smpp::MakeSubmitResp(submits[0].sequence_number, status::ROK, "m1"));
  EXPECT_TRUE(peer_.ReadCommand(cmd::SubmitSm)) << "an answer did not make room for the next submit";
}

// The most submits that arrived within any span of that length, each span starting at an arrival.
std::size_t MostWithin(const std::vector<std::chrono::steady_clock::time_point>& arrivals,
                       std::chrono::steady_clock::duration span) {
  // A sliding window over arrivals in ascending order, so last never has to move back. With
  // arrivals at 0, 20, 40 and 120 ms and a span of 100 ms, the window from 0 holds 3 and the one
  // from 20 holds 2, because an arrival exactly one span later is not counted; the result is 3.
  std::size_t most = 0;
  for (std::size_t first = 0, last = 0; first < arrivals.size(); ++first) {
    while (last < arrivals.size() && arrivals[last] < arrivals[first] + span) ++last;
    most = std::max(most, last - first);
  }
  return most;
}

TEST_F(LinkSettingsTest, ThroughputSpacesSubmitsEvenlyWithEveryPartCountedAlsoAfterAReconnect) {
  // 50 submits a second: 40 two-part messages are 80 submits. The SMSC drops the link after 40
  // of them and takes the driver back at once; the rest follow on the new link.
  constexpr unsigned kRate = 50;
  constexpr std::size_t kMessages = 40;
  Config config = FastConfig();
  config.throughput = kRate;
  // Far above the 80 submits of this test, so the window never holds anything back and only the
  // rate limit is measured.
  config.window = 1000;
  Online(config);
  const std::string longText(200, 'x');  // two parts in GSM 03.38
  for (std::size_t i = 0; i < kMessages; ++i) Send(std::to_string(i), longText);

  using Clock = std::chrono::steady_clock;
  std::vector<Clock::time_point> before, after;  // arrivals at the SMSC, on each link
  // Messages with a final outcome, whether sent or failed; losing the link may fail some of them.
  auto ended = [&] { return recorder_.Count("sendSuccess") + recorder_.Count("sendFailed"); };
  // Answers submits until the given number has arrived or all messages have ended. The second call
  // passes 1000, which 80 submits cannot reach, so there it is the end of the messages that stops
  // it.
  auto take = [&](std::vector<Clock::time_point>& arrivals, std::size_t until) {
    while (arrivals.size() < until && ended() < kMessages) {
      auto submit = peer_.ReadCommand(cmd::SubmitSm, 1s);
      if (!submit) continue;  // waits for the messages to end, however slow the machine
      arrivals.push_back(Clock::now());
      peer_.Send(smpp::MakeSubmitResp(submit->sequence_number, status::ROK, "m" + std::to_string(arrivals.size())));
    }
  };
  take(before, 40);
  ASSERT_EQ(before.size(), 40u);
  // The 40 submits make up about 20 two-part messages. Waiting for 19 successes before the
  // connection is closed makes sure the answers were handled, so few messages are caught
  // half-answered by the loss.
  ASSERT_TRUE(recorder_.WaitFor("sendSuccess", "", 19)) << "the answers of the first link were not taken";
  peer_.CloseConnection();
  ASSERT_TRUE(recorder_.WaitFor("connectionLinkDown"));
  ASSERT_TRUE(peer_.AcceptAndBind());
  take(after, 1000);
  ASSERT_GE(after.size(), 30u) << "the queued parts did not follow on the new link";

  for (const auto* arrivals : {&before, &after}) {
    // The hard bound, with a little room for a peer that read late; a bucket that lets a
    // second's worth go at once puts all 50 into the first moments.
    EXPECT_LE(MostWithin(*arrivals, 1s), kRate + 3);
    // At 50 a second the submits are 20 ms apart, about 5 in 100 ms; the limit of 50 / 10 + 5 = 10
    // leaves room for a late reader but not for a burst.
    EXPECT_LE(MostWithin(*arrivals, 100ms), kRate / 10 + 5) << "submits came in a burst";
    // At the rate, not below it: 40 submits at 50 a second take about 0.8 s.
    const double seconds = std::chrono::duration<double>(arrivals->back() - arrivals->front()).count();
    // For 40 arrivals the least time allowed is (40 - 3) / 50 = 0.74 s, just under the 39 gaps of
    // 20 ms = 0.78 s that even spacing gives.
    EXPECT_GE(seconds, (static_cast<double>(arrivals->size()) - 3) / kRate) << arrivals->size() << " submits";
  }
  // The sum must be exactly 40, so a message that ended both as sent and as failed would not go
  // unnoticed.
  ASSERT_TRUE(recorder_.WaitUntil([&](const std::vector<Notification>& all) {
    return test::Recorder::Count(all, "sendSuccess", "") + test::Recorder::Count(all, "sendFailed", "") == kMessages;
  }));
}

TEST_F(LinkSettingsTest, SettingsThatCannotBeUsedStopTheConnectWithoutRetry) {
  Config missingCa = FastConfig();
  missingCa.tls = true;
  // The fixture creates its directory empty, so this file does not exist; nor does the directory
  // of the log file below.
  missingCa.tls_ca_file = (dir_ / "missing-ca.pem").string();
  Config badLog = FastConfig();
  badLog.log = LogLevel::Info;
  badLog.log_file = (dir_ / "no-such-dir" / "link.log").string();
  const struct {
    Config config;
    // When this is set, Start hands the driver only the error and no settings.
    std::string error;  // from the links file
    std::string says;
  } cases[] = {
      {FastConfig(), "The links file /x/links.toml, line 3: unknown key 'windwo'; correct the file and connect again",
       "unknown key 'windwo'"},
      {missingCa, "", "missing-ca.pem (tls_ca_file) cannot be used"},
      {badLog, "", "link.log cannot be opened for writing"},
  };
  for (const auto& c : cases) {
    // With a clock that the test moves, the long pause below costs no real time.
    UseManualClock();
    Start(c.config, c.error);
    driver_->Connect();
    ASSERT_TRUE(recorder_.WaitFor("connectionState", "offline")) << c.says;
    const auto all = recorder_.All();
    // Exactly "connecting", one error and "offline".
    ASSERT_EQ(all.size(), 3u) << c.says;
    EXPECT_EQ(all[0], (Notification{"connectionState", "connecting"}));
    EXPECT_EQ(all[1].command, "unknownError");
    EXPECT_NE(all[1].payload.find(c.says), std::string::npos) << all[1].payload;
    // An error from the links file already names its file and line; one found while using the
    // settings needs their origin added.
    if (c.error.empty()) {
      EXPECT_NE(all[1].payload.find("(settings of the links file links.toml, line 1)"), std::string::npos);
    }
    // No attempt, none later (well past any pause before a retry), and nothing is taken to
    // send until the next "connect".
    Advance(10 * c.config.backoff_max);
    // The refusal is the return value of the call and not a notification, so the count below stays
    // at 3.
    EXPECT_EQ(driver_->Envelope(EnvelopeText(EnvelopeFields()).c_str()), std::optional<std::string>("not connected"));
    EXPECT_EQ(recorder_.All().size(), 3u);
    driver_.reset();
    io_->Stop();
    recorder_.Clear();
  }
}

TEST_F(LinkSettingsTest, ALogFileThatCannotBeWrittenIsToldOnceAndTheLinkGoesOn) {
  Config config = FastConfig();
  config.log = LogLevel::Pdu;
  config.log_file = "/dev/full";  // opens, and every write fails with ENOSPC
  Online(config);
  Send("1");
  auto submit = peer_.ReadCommand(cmd::SubmitSm);
  ASSERT_TRUE(submit);
  peer_.Send(smpp::MakeSubmitResp(submit->sequence_number, status::ROK, "m1"));
  ASSERT_TRUE(recorder_.WaitFor("sendSuccess", "1;m1"));
  const auto errors = recorder_.Payloads("unknownError");
  // The bind and the submit each produce log lines that fail, yet only the first failure is
  // reported, and sendSuccess above shows that the link kept working.
  ASSERT_EQ(errors.size(), 1u) << "told once, however many lines were lost";
  EXPECT_EQ(errors[0],
            "The log file /dev/full cannot be written (No space left on device); the link goes on, and its log lines "
            "are lost until the file can be written again");
}

TEST_F(LinkSettingsTest, AHandshakeThatNeverEndsIsAConnectTimeoutAndIsRetried) {
  Config config = FastConfig();
  config.tls = true;
  // Without verification no CA file is needed, so the handshake itself is the only thing that can
  // hold up the connect.
  config.tls_verify = false;
  config.connect_timeout = 300ms;
  Start(config);
  driver_->Connect();
  ASSERT_TRUE(peer_.Accept());  // takes the connection and never answers the ClientHello
  ASSERT_TRUE(recorder_.WaitFor("connectionState", "offline", 1, 3s));
  // The first "connecting" came from Connect; a second one can only be the retry.
  ASSERT_TRUE(recorder_.WaitFor("connectionState", "connecting", 2, 3s)) << "no retry after the timeout";
  EXPECT_TRUE(peer_.Accept()) << "the retry did not connect";
  // A timeout is a passing condition, so it shows in the connection state alone and raises no
  // error notification.
  for (const Notification& n : recorder_.All()) EXPECT_EQ(n.command, "connectionState") << n.payload;
}

TEST_F(LinkSettingsTest, TheProtocolLogHasTheLinksEventsAndAtPduEveryPduButNeverThePassword) {
  const std::string pduLog = (dir_ / "pdu.log").string();
  const std::string infoLog = (dir_ / "info.log").string();
  // The same session is run once per level, each into its own file, so the two logs differ only by
  // what the level lets through.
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
    // The driver's unbind is answered before "offline" is awaited; this exchange gives the
    // "unbound" line looked for below.
    peer_.Send(smpp::MakeResponse(*unbind, status::ROK));
    ASSERT_TRUE(recorder_.WaitFor("connectionState", "offline"));
    driver_.reset();
    io_->Stop();
    recorder_.Clear();
  }

  // The part between the level and the event text: address and port, login, and bind mode. The
  // searches put the level in front of it, as in " info" + link.
  const std::string link = " 127.0.0.1:" + std::to_string(peer_.Port()) + " user transceiver: ";
  auto has = [&](const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  const auto pdu = FileLines(pduLog);
  EXPECT_TRUE(has(pdu, " info" + link + "connecting as transceiver"));
  EXPECT_TRUE(has(pdu, " info" + link + "bind_transceiver ok"));
  // The bind takes sequence number 1, which is why the first submit is expected with 2.
  EXPECT_TRUE(has(pdu, " pdu" + link + "sent bind_transceiver seq=1 status=0 system_id=\"user\" password=***"));
  EXPECT_TRUE(has(pdu, " pdu" + link + "received bind_transceiver_resp"));
  EXPECT_TRUE(has(pdu, "sent submit_sm seq=2 status=0 src=\"+15550002\" dst=\"+15550001\""));
  EXPECT_TRUE(has(pdu, "text=\"Hello log\""));
  EXPECT_TRUE(has(pdu, "received submit_sm_resp seq=2 status=0 message_id=\"m7\""));
  EXPECT_TRUE(has(pdu, " info" + link + "unbound"));
  // Searches every line for the password's own text, beyond the masked field checked above.
  // Nothing else that this test logs, such as the message text or an id, may contain "pw"; the
  // word "password" does not.
  for (const std::string& l : pdu) EXPECT_EQ(l.find("pw"), std::string::npos) << l;

  const auto info = FileLines(infoLog);
  EXPECT_TRUE(has(info, " info" + link + "connection state online"));
  // The spaces around the level keep the search from matching the same letters inside another
  // word.
  EXPECT_FALSE(has(info, " pdu "));
  EXPECT_FALSE(has(info, " debug "));
}

}  // namespace
}  // namespace tavro::driver
