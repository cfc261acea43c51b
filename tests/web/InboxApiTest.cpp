// The inbox's API through HTTP, against tavro-engine and a component on the real driver: what a
// program sends shows up decoded and moves to delivered; what the API sends as a phone reaches
// the program exactly; the fault switches change what the program sees.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <thread>

#include "InboxFixture.h"

namespace tavro::test {
namespace {

// Short timeouts and quick reconnections, so that a fault costs little time. Set before the
// first component starts the driver.
class DriverConfig : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("TAVROCLIENT_SETTINGS",
             "response_timeout_ms=700,backoff_initial_ms=50,backoff_max_ms=300,throttle_retry_limit=0", 1);
  }
};
const auto* const kDriverConfig = ::testing::AddGlobalTestEnvironment(new DriverConfig);

const milliseconds kWait = Patience(milliseconds(8000));

// GET /api/messages?to=NUMBER, with the "+" written so that it is not read as a blank.
std::string Query(const std::string& to) {
  return "/api/messages?to=" + (to.rfind('+', 0) == 0 ? "%2B" + to.substr(1) : to);
}

// The first message of a GET /api/messages answer, when there is one and check(it) holds.
std::function<bool(const json&)> First(std::function<bool(const json&)> check) {
  return [check](const json& list) { return !list["messages"].empty() && check(list["messages"][0]); };
}

std::u16string Repeat(std::u16string_view unit, std::size_t times) {
  std::u16string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(InboxApi, SubmitsShowTheirDecodedTextAndMoveToDelivered) {
  struct Case {
    const char* what;
    std::u16string text;
    const char* coding;
    std::size_t parts;
  };
  const Case cases[] = {
      {"GSM with extension characters", u"Hello {world} [ok] ~^ 5\u00a3", "GSM 03.38", 1},
      {"UCS2 with a line break and an emoji", u"Gr\u00fc\u00dfe \U0001F600\nzweite Zeile", "UCS2", 1},
      {"long, in three parts", Repeat(u"Part of a long message. ", 17), "GSM 03.38", 3},
  };
  InboxEngine engine;
  Phone phone(engine.SmppPort());
  ASSERT_TRUE(phone.Connect(kWait));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string to = "+493010000" + std::to_string(++n);
    const std::string smsid = phone.Send(std::u16string(to.begin(), to.end()), c.text);
    const auto list = engine.WaitFor(Query(to), First([](const json& m) { return m["status"] == "delivered"; }), kWait);
    ASSERT_TRUE(list) << engine.Get(Query(to)).dump();
    const json& m = (*list)["messages"][0];
    EXPECT_EQ(m["text"], Utf8(c.text));
    EXPECT_EQ(m["coding"], c.coding);
    EXPECT_EQ(m["account"], "admin");
    EXPECT_EQ(m["direction"], "submit");
    EXPECT_EQ(m["parts"], c.parts);
    ASSERT_EQ(m["pdus"].size(), c.parts);
    for (const json& pdu : m["pdus"]) {
      EXPECT_TRUE(pdu["messageId"].is_string() && !pdu["messageId"].get<std::string>().empty());
      EXPECT_EQ(pdu["registeredDelivery"], 0x11);
      EXPECT_EQ(pdu["esmClass"], c.parts > 1 ? 0x40 : 0);
      EXPECT_EQ(pdu["udh"].get<std::string>().rfind(c.parts > 1 ? "050003" : "", 0), 0u) << pdu.dump();
      ASSERT_EQ(pdu["receipts"].size(), 2u) << pdu.dump();
      EXPECT_EQ(pdu["receipts"][0]["stat"], "ENROUTE");
      EXPECT_EQ(pdu["receipts"][1]["stat"], "DELIVRD");
      // The receipt names the submit response's id.
      EXPECT_EQ(pdu["receipts"][1]["receiptedMessageId"], pdu["messageId"]);
      EXPECT_NE(pdu["receipts"][1]["text"].get<std::string>().find("stat:DELIVRD"), std::string::npos);
    }
    EXPECT_TRUE(phone.PumpUntil([&] { return phone.Saw("delivered", smsid); }, kWait));
  }
}

TEST(InboxApi, TheEchoIsShownOnTheMessageItAnswers) {
  InboxEngine engine;
  Phone phone(engine.SmppPort());
  ASSERT_TRUE(phone.Connect(kWait));
  phone.Send(u"+19995550101", u"Echo me");
  const auto list =
      engine.WaitFor(Query("+19995550101"), First([](const json& m) { return !m["echoedAt"].is_null(); }), kWait);
  ASSERT_TRUE(list);
  EXPECT_TRUE((*list)["messages"][0]["echo"].get<bool>());
  EXPECT_TRUE(phone.PumpUntil([&] { return !phone.ReceivedMessages().empty(); }, kWait));
  ASSERT_FALSE(phone.ReceivedMessages().empty());
  EXPECT_EQ(phone.ReceivedMessages()[0].text, u"Echo me");
}

TEST(InboxApi, RepliesAsAPhoneReachTheComponentExactly) {
  struct Case {
    const char* what;
    std::u16string text;
    const char* coding;  // as asked for; empty: left to the inbox
    const char* sentAs;
    std::size_t parts;
  };
  const Case cases[] = {
      {"GSM", u"Hi {there} \u20ac and ~", "gsm", "GSM 03.38", 1},
      {"UCS2 that looks like markup", u"\u041f\u0440\u0438\u0432\u0435\u0442 \U0001F44B <b>&amp;</b> \"q\" 'a'", "ucs2",
       "UCS2", 1},
      {"long GSM, chosen by the inbox", Repeat(u"Twenty characters!! ", 25), "", "GSM 03.38", 4},
      {"long UCS2", Repeat(u"\u00e9t\u00e9 \U0001F31E ", 25), "ucs2", "UCS2", 3},
  };
  InboxEngine engine;
  Phone phone(engine.SmppPort());
  ASSERT_TRUE(phone.Connect(kWait));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json request = {{"from", "+4915550001"}, {"to", "admin"}, {"text", Utf8(c.text)}};
    if (*c.coding) request["coding"] = c.coding;
    const std::size_t before = phone.ReceivedMessages().size();
    const HttpReply reply = engine.Request("POST", "/api/mo", request.dump());
    ASSERT_EQ(reply.status, 201) << reply.body;
    const json m = reply.Json();
    EXPECT_EQ(m["direction"], "mo");
    EXPECT_EQ(m["status"], "sent");
    EXPECT_EQ(m["coding"], c.sentAs);
    EXPECT_EQ(m["parts"], c.parts);
    EXPECT_EQ(m["text"], Utf8(c.text));
    ASSERT_TRUE(phone.PumpUntil([&] { return phone.ReceivedMessages().size() > before; }, kWait));
    const Phone::Received& got = phone.ReceivedMessages().back();
    EXPECT_EQ(got.text, c.text);
    EXPECT_EQ(got.from, u"+4915550001");
  }
}

class FaultSwitch : public ::testing::Test {
 protected:
  FaultSwitch() : phone(engine.SmppPort()) {}

  void Put(const json& faults) {
    const HttpReply reply = engine.Request("PUT", "/api/faults", faults.dump());
    ASSERT_EQ(reply.status, 200) << reply.body;
    for (const auto& [key, value] : faults.items()) EXPECT_EQ(reply.Json()[key], value) << reply.body;
  }
  // Sends one message and waits for it to be delivered or refused.
  std::string Outcome() {
    const std::string smsid = phone.Send(u"+4930200000", u"Does it go through?");
    phone.PumpUntil([&] { return phone.Saw("delivered", smsid) || phone.Saw("rejected", smsid); }, kWait);
    if (phone.Saw("delivered", smsid)) return "delivered";
    return phone.Saw("rejected", smsid) ? "rejected" : "no answer";
  }

  InboxEngine engine;
  Phone phone;
};

TEST_F(FaultSwitch, FailEveryRefusesSubmitsUntilSwitchedOff) {
  ASSERT_TRUE(phone.Connect(kWait));
  ASSERT_EQ(Outcome(), "delivered");
  Put({{"failEvery", 1}});
  EXPECT_EQ(Outcome(), "rejected");
  EXPECT_GE(phone.Errors(kErrorSendFailed), 1u);
  Put({{"failEvery", nullptr}});
  EXPECT_EQ(Outcome(), "delivered");
}

TEST_F(FaultSwitch, ThrottleZeroRefusesEverySubmitUntilSwitchedOff) {
  ASSERT_TRUE(phone.Connect(kWait));
  Put({{"throttle", 0}});
  EXPECT_EQ(Outcome(), "rejected");
  Put({{"throttle", nullptr}});
  EXPECT_EQ(Outcome(), "delivered");
}

TEST_F(FaultSwitch, StopAnsweringSilencesTheLinkUntilSwitchedOff) {
  ASSERT_TRUE(phone.Connect(kWait));
  Put({{"stopAnswering", true}});
  const auto sessions = engine.Get("/api/sessions")["sessions"];
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_TRUE(sessions[0]["silent"].get<bool>());
  EXPECT_EQ(Outcome(), "rejected");
  EXPECT_TRUE(phone.PumpUntil([&] { return phone.Errors(kErrorNoResponse) > 0; }, kWait));
  Put({{"stopAnswering", false}});
  const std::size_t connects = phone.Connects();
  ASSERT_TRUE(phone.PumpUntil([&] { return phone.Connects() > connects; }, kWait));
  EXPECT_EQ(Outcome(), "delivered");
}

TEST_F(FaultSwitch, DropLinkTakesTheLinkDownUntilSwitchedOff) {
  ASSERT_TRUE(phone.Connect(kWait));
  Put({{"dropLink", true}});
  EXPECT_TRUE(phone.PumpUntil([&] { return phone.Errors(kErrorLinkDown) > 0; }, kWait));
  // While the switch is on, every new connection is closed at once: the component tries again
  // and again, and never gets bound.
  const std::size_t connects = phone.Connects();
  auto dropped = [&] {
    std::size_t n = 0;
    for (const auto& line : engine.Process().Lines()) n += line.find("fault: dropping the link") != std::string::npos;
    return n;
  };
  const std::size_t droppedBefore = dropped();
  ASSERT_TRUE(phone.PumpUntil([&] { return dropped() >= droppedBefore + 2; }, kWait));
  EXPECT_EQ(phone.Connects(), connects);
  EXPECT_TRUE(engine.Get("/api/sessions")["sessions"].empty());
  Put({{"dropLink", false}});
  ASSERT_TRUE(phone.PumpUntil([&] { return phone.Connects() > connects; }, kWait));
  EXPECT_EQ(Outcome(), "delivered");
}

class InboxWithAccounts : public ::testing::Test {
 protected:
  static constexpr const char* kAlicePassword = "s3cretpw";
  static constexpr const char* kBobPassword = "0therpw";
  InboxWithAccounts()
      : accounts(std::string("alice ") + kAlicePassword + " +4911111\nbob " + kBobPassword + " +4922222\n"),
        engine({"--accounts", accounts.Path()}),
        alice(engine.SmppPort(), "alice", kAlicePassword),
        bob(engine.SmppPort(), "bob", kBobPassword) {}

  TempFile accounts;
  InboxEngine engine;
  Phone alice;
  Phone bob;
};

TEST_F(InboxWithAccounts, SessionsAndMessagesNeverShowAPassword) {
  ASSERT_TRUE(alice.Connect(kWait));
  // To bob's number while bob is not bound: routed to his account and held for it.
  alice.Send(u"+4922222", u"For Bob");
  ASSERT_TRUE(
      engine.WaitFor(Query("+4922222"), First([](const json& m) { return m["status"] == "delivered"; }), kWait));
  const json sessions = engine.Get("/api/sessions")["sessions"];
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["account"], "alice");
  EXPECT_EQ(sessions[0]["bind"], "transceiver");
  EXPECT_EQ(sessions[0]["peer"].get<std::string>().rfind("127.0.0.1:", 0), 0u);
  EXPECT_TRUE(sessions[0]["windowInUse"].is_number_unsigned());
  const json messages = engine.Get("/api/messages");
  EXPECT_EQ(messages["messages"][0]["recipient"], "bob");
  for (const char* path : {"/api/messages", "/api/sessions", "/api/faults", "/"}) {
    const std::string body = engine.Request("GET", path).body;
    EXPECT_EQ(body.find(kAlicePassword), std::string::npos) << path;
    EXPECT_EQ(body.find(kBobPassword), std::string::npos) << path;
  }
}

TEST_F(InboxWithAccounts, MessagesCanBeFilteredLookedUpAndDeleted) {
  ASSERT_TRUE(alice.Connect(kWait));
  ASSERT_TRUE(bob.Connect(kWait));
  // "one" first; the other two come through two sessions, in either order.
  alice.Send(u"+4930000001", u"one");
  ASSERT_TRUE(engine.WaitFor(
      "/api/messages", [](const json& l) { return l["messages"].size() == 1; }, kWait));
  alice.Send(u"+4930000002", u"two");
  bob.Send(u"+4930000001", u"three");
  ASSERT_TRUE(engine.WaitFor(
      "/api/messages", [](const json& l) { return l["messages"].size() == 3; }, kWait));
  const json all = engine.Get("/api/messages");
  EXPECT_EQ(all["messages"][2]["text"], "one");  // newest first
  EXPECT_GT(all["messages"][0]["id"], all["messages"][1]["id"]);
  const std::uint64_t first = all["messages"][2]["id"];

  EXPECT_EQ(engine.Get(Query("+4930000001"))["messages"].size(), 2u);
  EXPECT_EQ(engine.Get("/api/messages?to=4930000001")["messages"].size(), 2u);
  EXPECT_EQ(engine.Get("/api/messages?account=bob")["messages"].size(), 1u);
  EXPECT_EQ(engine.Get("/api/messages?account=bob&to=%2B4930000002")["messages"].size(), 0u);
  EXPECT_EQ(engine.Get("/api/messages?since=" + std::to_string(first))["messages"].size(), 2u);
  EXPECT_EQ(engine.Get("/api/messages?limit=1")["messages"].size(), 1u);
  EXPECT_EQ(engine.Get("/api/messages/" + std::to_string(first))["text"], "one");

  const HttpReply deleted = engine.Request("DELETE", "/api/messages");
  ASSERT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.Json()["deleted"], 3);
  EXPECT_TRUE(engine.Get("/api/messages")["messages"].empty());
  EXPECT_EQ(engine.Request("GET", "/api/messages/" + std::to_string(first)).status, 404);
  // Numbers are not given out again.
  alice.Send(u"+4930000003", u"four");
  const auto after = engine.WaitFor(
      "/api/messages", [](const json& l) { return !l["messages"].empty(); }, kWait);
  ASSERT_TRUE(after);
  EXPECT_GT((*after)["messages"][0]["id"].get<std::uint64_t>(), first + 2);
}

TEST(InboxApi, KeepsTheNewestMessagesWithinItsBound) {
  InboxEngine engine({"--web-max-messages", "2"});
  Phone phone(engine.SmppPort());
  ASSERT_TRUE(phone.Connect(kWait));
  for (const char16_t* text : {u"first", u"second", u"third"}) phone.Send(u"+4930300000", text);
  const auto list = engine.WaitFor(
      "/api/messages", [](const json& l) { return l["droppedOldest"] == 1; }, kWait);
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)["stored"], 2);
  EXPECT_EQ((*list)["maxMessages"], 2);
  ASSERT_EQ((*list)["messages"].size(), 2u);
  EXPECT_EQ((*list)["messages"][0]["text"], "third");
  EXPECT_EQ((*list)["messages"][1]["text"], "second");
}

TEST(InboxApi, ListsComeInPagesThatTogetherHoldEveryMessageOnce) {
  InboxEngine engine;
  FillInbox(engine, 250, "paged");
  const json first = engine.Get("/api/messages");
  EXPECT_EQ(first["messages"].size(), 100u) << "a page of 100 unless asked for another size";
  EXPECT_EQ(first["stored"], 250);
  EXPECT_EQ(first["next"], first["messages"][99]["id"]);

  struct Case {
    const char* query;
    std::size_t pages;
  };
  for (const Case& c : {Case{"", 3}, Case{"limit=7&account=admin", 36}, Case{"limit=1000", 1}}) {
    SCOPED_TRACE(c.query);
    const AllPages all = FetchAllPages(engine.WebPort(), c.query);
    ASSERT_FALSE(all.failed) << all.failure;
    EXPECT_EQ(all.pages, c.pages);
    ASSERT_EQ(all.ids.size(), 250u);
    EXPECT_TRUE(std::is_sorted(all.ids.rbegin(), all.ids.rend())) << "newest first, across pages too";
    EXPECT_EQ(std::set<std::uint64_t>(all.ids.begin(), all.ids.end()).size(), 250u);
  }
  // A filter that leaves a page short ends the pages there.
  const json one = engine.Get("/api/messages?to=%2B4930" + std::to_string(1000000 + 17));
  ASSERT_EQ(one["messages"].size(), 1u);
  EXPECT_TRUE(one["next"].is_null());
  const std::uint64_t newest = first["messages"][0]["id"];
  EXPECT_EQ(engine.Get("/api/messages?before=" + std::to_string(newest) + "&limit=1")["messages"][0]["id"], newest - 1);
  const HttpReply tooLong = engine.Request("GET", "/api/messages?limit=1001");
  EXPECT_EQ(tooLong.status, 400);
  EXPECT_NE(tooLong.body.find("up to 1000"), std::string::npos) << tooLong.body;
}

// A client that asks for a list and then reads nothing of it: the answer waits on it.
class StalledReader {
 public:
  StalledReader(std::uint16_t port, const std::string& path) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int small = 4096;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
  }
  ~StalledReader() { close(fd_); }
  // The answer has begun as a list's (not as a refusal): the inbox is writing it, and waits.
  bool Answering() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(kWait.count())) <= 0) return false;
    char head[13] = {};
    return recv(fd_, head, 12, MSG_PEEK) == 12 && std::string(head) == "HTTP/1.1 200";
  }

 private:
  int fd_;
};

TEST(InboxApi, AtMostFourListsAreSentAtOnceAndAFifthIsAskedToComeBack) {
  InboxEngine engine;
  FillInbox(engine, 2000, std::string(160, 'x'));
  {
    std::vector<std::unique_ptr<StalledReader>> stalled;
    // One may be refused itself when another request held a place a moment: it asks again.
    for (int attempt = 0; stalled.size() < 4 && attempt < 40; ++attempt) {
      auto reader = std::make_unique<StalledReader>(engine.WebPort(), "/api/messages?limit=1000");
      if (reader->Answering()) stalled.push_back(std::move(reader));
    }
    ASSERT_EQ(stalled.size(), 4u);
    HttpReply refused;
    EXPECT_TRUE(ProcessMessagesUntil(
        [&] {
          refused = engine.Request("GET", "/api/messages");
          return refused.status == 503;
        },
        kWait))
        << refused.status << " " << refused.body.substr(0, 200);
    EXPECT_NE(refused.body.find("too many lists"), std::string::npos) << refused.body.substr(0, 200);
    EXPECT_EQ(refused.headers.count("Retry-After"), 1u);
    // Everything else is still answered.
    EXPECT_EQ(engine.Request("GET", "/api/messages/1").status, 200);
    EXPECT_EQ(engine.Request("GET", "/api/sessions").status, 200);
  }
  // Once the stalled readers have gone, lists come again.
  EXPECT_TRUE(ProcessMessagesUntil([&] { return engine.Request("GET", "/api/messages").status == 200; }, kWait));
}

// One page's live stream, read on a thread of its own.
class LiveStream {
 public:
  explicit LiveStream(std::uint16_t port) : client_("127.0.0.1", port) {
    reader_ = std::thread([this] {
      client_.Get("/api/events", [this](const char* data, std::size_t size) {
        std::lock_guard lock(mutex_);
        text_.append(data, size);
        return true;
      });
    });
  }
  ~LiveStream() {
    client_.stop();
    reader_.join();
  }
  bool WaitFor(const std::string& needle, milliseconds timeout) {
    return ProcessMessagesUntil([&] { return Text().find(needle) != std::string::npos; }, timeout);
  }
  std::string Text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  httplib::Client client_;
  std::thread reader_;
  std::mutex mutex_;
  std::string text_;
};

TEST(InboxApi, TheLiveStreamCarriesEachChangeAndIsBounded) {
  InboxEngine engine;
  Phone phone(engine.SmppPort());
  ASSERT_TRUE(phone.Connect(kWait));
  LiveStream stream(engine.WebPort());
  ASSERT_TRUE(stream.WaitFor("retry:", kWait));
  phone.Send(u"+4930400000", u"Live \U0001F4E1");
  EXPECT_TRUE(stream.WaitFor("\"text\":\"Live \U0001F4E1\"", kWait));
  EXPECT_TRUE(stream.WaitFor("\"status\":\"delivered\"", kWait));
  EXPECT_TRUE(stream.WaitFor("event: sessions", kWait));
  engine.Request("PUT", "/api/faults", R"({"failEvery": 5})");
  EXPECT_TRUE(stream.WaitFor("event: faults\ndata: {\"dropLink\":false,\"failEvery\":5", kWait));

  // Seven more pages take the rest of the places; the ninth is refused in words.
  std::vector<std::unique_ptr<LiveStream>> more;
  for (int i = 0; i < 7; ++i) {
    more.push_back(std::make_unique<LiveStream>(engine.WebPort()));
    ASSERT_TRUE(more.back()->WaitFor("retry:", kWait));
  }
  const HttpReply refused = engine.Request("GET", "/api/events");
  EXPECT_EQ(refused.status, 503);
  EXPECT_NE(refused.body.find("too many pages"), std::string::npos) << refused.body;
  more.clear();
  // The places come back once the pages have gone.
  EXPECT_TRUE(ProcessMessagesUntil(
      [&] {
        httplib::Client probe("127.0.0.1", engine.WebPort());
        bool opened = false;
        probe.Get(
            "/api/events",
            [&](const httplib::Response& r) {
              opened = r.status == 200;
              return false;
            },
            [](const char*, std::size_t) { return false; });
        return opened;
      },
      kWait));
}

}  // namespace
}  // namespace tavro::test
