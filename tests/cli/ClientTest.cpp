// tavro-sms's Client on the driver double: what it prints for the component's events, what it
// keeps, and what it makes of a message's events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/Client.h"
#include "cli/Outcome.h"
#include "component/TavroSMSServer.h"
#include "envelope/unEnvelope.h"
#include "tests/driver_double/DriverDouble.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Drives a Client inside the test process: DriverDouble takes the driver's place, a test sends
// notifications to the component's instance number, and the client's print callback receives the
// lines. The fixture's tests judge those lines and the heap. The outcome test sends one message,
// plays one part of a script before Disconnect() and the rest during it, then checks what
// EndingOf() makes of Outcome() and LinkLost(). The double is one shared object, so each test
// resets it before using it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace tavro::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Heap bytes in use now, under whichever allocator this build has.
std::size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer build has an allocator of its own, so glibc's figures would miss the heap that the
  // client uses.
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  // uordblks covers blocks inside malloc's arenas and hblkhd those it mapped separately; without
  // the second, a large buffer that grows would go unseen.
  return info.uordblks + info.hblkhd;
#endif
}

// Builds the payload of an incoming SMS. The text travels as hex digits behind the "_UCS2_" mark,
// so characters such as ESC, which XML 1.0 cannot carry, reach the client intact.
AnsiString IncomingEnvelope(const AnsiString& originator, const WideString& text) {
  TEnvelope envelope("admin");
  envelope.Originator = originator;
  envelope.Recepient = "+19995550102";
  envelope.SetMessageType("SMS:TEXT:UCS2");
  envelope.Message = "_UCS2_" + EncodeUCS2Hex(text);
  envelope.Operator = "tavro-engine";
  return envelope.ToXML();
}

// Builds a report tied to its message by CallbackId alone. The tests use three codes: "1" for
// accepted by the provider, "0" for arrived and "2" for undeliverable.
AnsiString DeliveryReport(const AnsiString& smsid, const AnsiString& code) {
  TEnvelope envelope("admin");
  envelope.SetMessageType("DELIVERYREPORT");
  envelope.CallbackId = smsid;
  envelope.Message = code;
  return envelope.ToXML();
}

class ClientTest : public ::testing::Test {
 protected:
  // GoogleTest calls SetUp() after the fixture's members are built, so client_ already exists when
  // the double is reset and must still be reachable by its instance number.
  void SetUp() override { DriverDouble::Get().Reset(); }

  // The payload goes over as a C string, so it would end at the first NUL.
  void Notify(const char* command, const AnsiString& payload) {
    DriverDouble::Get().Notify(client_.Component().InstanceNumber(), command, payload.c_str());
  }

  // Declared before client_, whose callback appends here: members are destroyed in reverse order,
  // so the vector outlives the client and takes lines printed during its destruction.
  std::vector<std::string> lines_;
  Client client_{ConnectionSettings{}, [this](const std::string& line) { lines_.push_back(line); }};
};

// The literals are cut after some hex escapes because such an escape takes every hex digit that
// follows: "\x07b" in one piece would be the single character 0x7B.
TEST_F(ClientTest, ControlCharactersFromTheNetworkArePrintedEscapedAndLineBreaksIndented) {
  // A title change, a bell, a C1 CSI that clears the screen, and a second line that pretends to
  // be an event of its own.
  Notify("envelope", IncomingEnvelope("+4912",
                                      u"a\x1B]0;pwned\x07"
                                      u"b\x9B"
                                      u"2J\r\nSMS received from +1 fake\tok"));
  Notify("unknownError", "peer said \x1B[2J");
  ASSERT_EQ(lines_.size(), 2u);
  // The forged event stays in the same printed entry, and the two blanks after the line break keep
  // it from looking like a line of its own.
  EXPECT_EQ(lines_[0], "SMS received from +4912 a\\x1B]0;pwned\\x07b\\x9B2J\n  SMS received from +1 fake\tok");
  EXPECT_EQ(lines_[1], "Error 500 (peer said \\x1B[2J)");
}

// Nine notifications give eleven lines, as sendFailed and connectionLinkDown each print an error
// line and then a second line. The SMS IDs were never handed out by this client, so printing must
// not depend on knowing them.
TEST_F(ClientTest, ListenPrintsEveryEventIncludingReportsForMessagesItDidNotSend) {
  Notify("connectionState", "connecting");
  Notify("connectionState", "online");
  Notify("envelope", IncomingEnvelope("+4912", u"hi"));
  // Reports and results for SMS IDs that another run or another process sent.
  Notify("envelope", DeliveryReport("4711", "1"));
  Notify("envelope", DeliveryReport("4711", "0"));
  Notify("envelope", DeliveryReport("4712", "2"));
  // In sendSuccess and sendFailed the SMS ID ends at the semicolon; what follows does not show up
  // in the expected lines.
  Notify("sendSuccess", "4713;abc");
  Notify("sendFailed", "4714;no answer");
  Notify("connectionLinkDown", "The link to the message engine was lost: eof");
  EXPECT_THAT(
      lines_,
      ElementsAre("Connecting to 127.0.0.1:9334", "Connected to 127.0.0.1:9334", "SMS received from +4912 hi",
                  "SMS was accepted by the GSM service provider for delivery. SMS ID: 4711",
                  "SMS arrived to the recepient phone. SMS ID: 4711",
                  "SMS could not be delivered by the message engine. SMS ID: 4712",
                  "SMS was accepted by the message engine for delivery. SMS ID: 4713",
                  "Error 101 (Could not send message to the message engine)", "SMS was rejected. SMS ID: 4714",
                  "Error 202 (The link to the message engine was lost: eof)", "Disconnected from 127.0.0.1:9334"));
}

TEST_F(ClientTest, KeepsNothingOfTheMessagesItPrinted) {
  const AnsiString envelope = IncomingEnvelope("+4912", WideString(100, u'x'));
  std::size_t printed = 0;
  // Replaces the fixture's callback, since lines_ would otherwise grow with each message and be
  // measured as the client's own memory.
  client_.PrintTo([&](const std::string&) { ++printed; });
  Notify("envelope", envelope);  // the first may size what is reused later
  const std::size_t before = HeapInUse();
  // Spread over 100,000 messages, the 2 MiB allowed below is about 21 bytes each, so even a small
  // remainder kept per message fails the test.
  constexpr std::size_t kMessages = 100'000;
  for (std::size_t i = 0; i < kMessages; ++i) Notify("envelope", envelope);
  const std::size_t after = HeapInUse();
  // The extra one is the message sent before the first measurement. The count also shows that the
  // messages were really printed, without which a flat heap would prove nothing.
  EXPECT_EQ(printed, kMessages + 1);
  // Kept, each would take a few hundred bytes: tens of megabytes. 2 MiB is noise.
  EXPECT_LT(after > before ? after - before : 0, std::size_t{2} << 20);
}

TEST(ClientSettingsTest, TheLinksFileReachesTheDriverThroughItsEnvironmentVariable) {
  DriverDouble::Get().Reset();
  // The suite may run with this variable already set, which would defeat the check that a client
  // without a links file leaves it alone.
  unsetenv("TAVROCLIENT_LINKS_FILE");
  {
    Client plain(ConnectionSettings{}, [](const std::string&) {});
    EXPECT_EQ(std::getenv("TAVROCLIENT_LINKS_FILE"), nullptr) << "without --config the driver looks for its own";
  }
  ConnectionSettings settings;
  settings.linksFile = "/etc/tavro-test/links.toml";
  Client client(settings, [](const std::string&) {});
  ASSERT_NE(std::getenv("TAVROCLIENT_LINKS_FILE"), nullptr);
  EXPECT_STREQ(std::getenv("TAVROCLIENT_LINKS_FILE"), "/etc/tavro-test/links.toml");
  // The environment belongs to the whole process, so this path must not stay behind for later
  // tests.
  unsetenv("TAVROCLIENT_LINKS_FILE");
}

// One message on a live link, then what the driver says; Disconnect() collects the rest.
TEST(ClientOutcomeTest, EachMessageEndsWithOneVerdictAndItsReason) {
  // One row is a script for one message and the ending expected of it. The reason is matched as a
  // substring, so a row quotes only the part that matters.
  struct Case {
    const char* what;
    std::optional<std::string> reply;  // to "envelope"
    // Played before Disconnect(); "ID" stands for the message's SMS ID.
    std::vector<std::pair<const char*, std::string>> notifications;
    // Played when the component sends "disconnect", as the driver ends what it still holds; a
    // link that is up then reports "offline".
    std::vector<std::pair<const char*, std::string>> onDisconnect;
    Verdict verdict;
    const char* reason;
  };
  // A sendFailed is judged by its text and by the state of the link: a refusal on a live link is
  // NotTaken, a timeout there is NoAnswer, and the rows where it follows connectionLinkDown or
  // connectionNoresponse are LinkLost. After sendSuccess, a missing report is NoReport whether or
  // not the link went down.
  const Case cases[] = {
      {"delivered",
       std::nullopt,
       {{"sendSuccess", "ID;a1"}, {"envelope", "report 1"}, {"envelope", "report 0"}},
       {{"connectionState", "offline"}},
       Verdict::Delivered,
       "was delivered"},
      {"undeliverable",
       std::nullopt,
       {{"sendSuccess", "ID;a1"}, {"envelope", "report 2"}},
       {{"connectionState", "offline"}},
       Verdict::Undeliverable,
       "could not be delivered"},
      {"refused by the driver",
       "queue full",
       {},
       {{"connectionState", "offline"}},
       Verdict::Refused,
       "refused before it was sent: queue full"},
      {"failed on a live link",
       std::nullopt,
       {{"sendFailed", "ID;the message engine refused it: ESME_RSUBMITFAIL (0x45): submit failed"}},
       {{"connectionState", "offline"}},
       Verdict::NotTaken,
       "was not taken by the message engine: it refused it: ESME_RSUBMITFAIL (0x45): submit failed"},
      {"refused for throttling again and again",
       std::nullopt,
       {{"sendFailed", "ID;the message engine kept refusing it: ESME_RTHROTTLED (0x58): throttling error"}},
       {},
       Verdict::NotTaken,
       "it kept refusing it: ESME_RTHROTTLED (0x58)"},
      {"no answer in time on a live link",
       std::nullopt,
       {{"sendFailed", "ID;no answer from the message engine within 10 s"}},
       {},
       Verdict::NoAnswer,
       "had no answer from the message engine within 10 s; it may have been sent"},
      {"still queued when the link was lost",
       std::nullopt,
       {{"connectionLinkDown", "The link to the message engine was lost: eof"},
        {"sendFailed", "ID;disconnected before it was sent"}},
       {},
       Verdict::LinkLost,
       "the connection was lost"},
      {"still queued when the run ended",
       std::nullopt,
       {},
       {{"sendFailed", "ID;disconnected before it was sent"}, {"connectionState", "offline"}},
       Verdict::NoAnswer,
       "was not sent before the run ended"},
      {"failed with the link",
       std::nullopt,
       {{"connectionLinkDown", "The link to the message engine was lost: eof"}, {"sendFailed", "ID;lost"}},
       {},
       Verdict::LinkLost,
       "no answer before the connection was lost; it may have been sent"},
      {"failed after no response",
       std::nullopt,
       {{"connectionNoresponse", "No answer to enquire_link"},
        {"sendFailed", "ID;no answer"},
        {"connectionState", "offline"}},
       {},
       Verdict::LinkLost,
       "may have been sent"},
      {"accepted, then the link was lost",
       std::nullopt,
       {{"sendSuccess", "ID;a1"}, {"connectionLinkDown", "The link to the message engine was lost: eof"}},
       {},
       Verdict::NoReport,
       "the connection was lost before its delivery report came"},
      {"accepted, no report before giving up",
       std::nullopt,
       {{"sendSuccess", "ID;a1"}},
       {{"connectionState", "offline"}},
       Verdict::NoReport,
       "no delivery report came in time"},
      {"no answer before giving up",
       std::nullopt,
       {},
       {{"sendFailed", "ID;disconnected before the message engine answered"}, {"connectionState", "offline"}},
       Verdict::NoAnswer,
       "no answer from the message engine in time; it may have been sent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DriverDouble& driver = DriverDouble::Get();
    driver.Reset();
    // Scripted before Send(), because the reply answers the "envelope" command that carries the
    // message.
    if (c.reply) driver.ScriptEnvelopeReply(*c.reply);
    Client client(ConnectionSettings{}, [](const std::string&) {});
    const std::int32_t instance = client.Component().InstanceNumber();
    // The SMS ID is known only after Send(), so the rows hold placeholders and the real ID is
    // passed in here.
    auto play = [&](const std::vector<std::pair<const char*, std::string>>& notifications, const AnsiString& id) {
      // Each pair is copied, so the payload can be rewritten while the table stays const.
      for (auto [command, payload] : notifications) {
        // "report 1" becomes a whole report envelope whose code is the text from position 7, here
        // "1".
        if (payload == "report 0" || payload == "report 1" || payload == "report 2") {
          payload = DeliveryReport(id, payload.substr(7));
        } else if (payload.rfind("ID", 0) == 0) {
          // Only a leading "ID" is replaced: for the SMS ID 12, "ID;a1" becomes "12;a1".
          payload = id + payload.substr(2);
        }
        driver.Notify(instance, command, payload.c_str());
      }
    };
    // The link has to be online before Send(), as most rows describe a message on a live link.
    driver.Notify(instance, "connectionState", "connecting");
    driver.Notify(instance, "connectionState", "online");
    const std::size_t index = client.Send(u"+4912", u"hi");
    const AnsiString id = client.Outcome(index).smsid;
    ProcessMessages();  // a refusal comes from the message loop
    play(c.notifications, id);
    bool played = false;  // as the driver, which reports nothing on a "disconnect" while offline
    // The hook sees every command the component sends and acts on the first "disconnect" alone;
    // the exchange sets the flag before playing, so a repeated command cannot play the row twice.
    driver.SetCommandHook([&](const DriverCall& call) {
      if (call.command != "disconnect" || std::exchange(played, true)) return;
      play(c.onDisconnect, id);
    });
    client.Disconnect();
    // The hook refers to locals of this iteration, so it is removed before they go out of scope
    // and before the client is destroyed.
    driver.SetCommandHook(nullptr);

    const Ending ending = EndingOf(client.Outcome(index), client.LinkLost());
    EXPECT_EQ(ending.verdict, c.verdict) << ending.reason;
    EXPECT_THAT(ending.reason, HasSubstr(c.reason));
  }
}

}  // namespace
}  // namespace tavro::cli
