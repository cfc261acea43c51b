// A host of the driver's C interface alone, linked with libtavroclient.so and nothing else of
// this project, and with no linker option of its own: built twice, once defining
// tavro_ansi_code_page (TAVRO_TEST_HOST_CODE_PAGE, Windows-1251) and once without it. Which code
// page the driver uses shows in the echo of a Cyrillic letter: a driver that knows Windows-1251
// hands it back as one plain byte, one on Windows-1252 (which lacks the letter) as UCS2 hex.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tavro/DefaultPassword.h"
#include "tavroclient.h"
#include "tests/support/EngineProcess.h"

#ifdef TAVRO_TEST_HOST_CODE_PAGE
extern "C" int tavro_ansi_code_page(void) { return TAVRO_TEST_HOST_CODE_PAGE; }
#endif

namespace tavro::test {
namespace {

using namespace std::chrono_literals;

struct Notification {
  std::string command;
  std::string payload;
};

std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<Notification> g_notifications;

std::int32_t TAVRO_STDCALL Notify(std::int32_t, const char* command, const char* payload) {
  {
    std::lock_guard lock(g_mutex);
    g_notifications.push_back({command ? command : "", payload ? payload : ""});
  }
  g_changed.notify_all();
  return TAVRO_NOTIFY_TAKEN;
}

void TAVRO_STDCALL Free(void*) {}

// The payload of the first notification that matches, or nullopt after timeout.
template <typename Match>
std::optional<std::string> WaitFor(Match match, std::chrono::milliseconds timeout) {
  std::unique_lock lock(g_mutex);
  std::optional<std::string> found;
  g_changed.wait_for(lock, timeout, [&] {
    for (const Notification& n : g_notifications) {
      if (match(n)) {
        found = n.payload;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::string Element(const std::string& envelope, const std::string& name) {
  const std::string open = "<" + name + ">";
  const std::size_t start = envelope.find(open);
  if (start == std::string::npos) return "(no " + name + ")";
  const std::size_t end = envelope.find("</" + name + ">", start);
  return envelope.substr(start + open.size(), end - start - open.size());
}

TEST(HostCodePage, TheDriverUsesTheCodePageTheHostDefinesOrWindows1252) {
  EngineProcess engine;
  const TDriverHandle driver = createTransportDriver("", "", 0, &Notify, &Free);
  ASSERT_NE(driver, 0u);
  setLogin(driver, "127.0.0.1", engine.Port(), "admin", kDefaultPassword);
  infoReceivedStart(driver, "connect", nullptr);
  ASSERT_TRUE(
      WaitFor([](const Notification& n) { return n.command == "connectionState" && n.payload == "online"; }, 10s));

  // U+0416, CYRILLIC CAPITAL LETTER ZHE: 0xC6 in Windows-1251, not in Windows-1252.
  const char* envelope =
      "<Envelope><Filename></Filename><MessageType>SMS:TEXT:UCS2</MessageType><Owner>admin</Owner><Id>1</Id>"
      "<CallbackId>1</CallbackId><CreationDate>0</CreationDate><Originator>+19995550102</Originator>"
      "<Recepient>+19995550101</Recepient><Subject></Subject><RetryCount>6</RetryCount><History></History>"
      "<Status>idle</Status><Operator></Operator><Message>_UCS2_0416</Message></Envelope>";
  const char* reply = infoReceivedStart(driver, "envelope", envelope);
  ASSERT_STREQ(reply, "accepted");
  infoReceivedEnd(reply);

  const std::optional<std::string> echo = WaitFor(
      [](const Notification& n) {
        return n.command == "envelope" && n.payload.find("<MessageType>DELIVERYREPORT<") == std::string::npos;
      },
      20s);
  ASSERT_TRUE(echo) << "no echo from the engine";
#ifdef TAVRO_TEST_HOST_CODE_PAGE
  EXPECT_EQ(Element(*echo, "MessageType"), "SMS:TEXT") << *echo;
  EXPECT_EQ(Element(*echo, "Message"), "\xC6") << *echo;
#else
  EXPECT_EQ(Element(*echo, "MessageType"), "SMS:TEXT:UCS2") << *echo;
  EXPECT_EQ(Element(*echo, "Message"), "_UCS2_0416") << *echo;
#endif
  infoReceivedStart(driver, "disconnect", nullptr);
  EXPECT_TRUE(
      WaitFor([](const Notification& n) { return n.command == "connectionState" && n.payload == "offline"; }, 10s));
}

TEST(HostCodePage, AHostsDefinitionIsExportedWithoutALinkerOption) {
  // The driver's weak reference is what exports it; without a definition, nothing in the
  // process offers one (the driver has none of its own).
  const void* found = ::dlsym(RTLD_DEFAULT, "tavro_ansi_code_page");
#ifdef TAVRO_TEST_HOST_CODE_PAGE
  EXPECT_NE(found, nullptr);
#else
  EXPECT_EQ(found, nullptr);
#endif
}

}  // namespace
}  // namespace tavro::test
