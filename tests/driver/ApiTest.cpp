// The C interface's bookkeeping: handles, replies and their ownership, unknown commands.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "EnvelopeText.h"
#include "Recorder.h"
#include "ScriptedPeer.h"
#include "driver/Api.h"
#include "driver/Replies.h"

namespace tavro::driver {
namespace {

std::int32_t TAVRO_STDCALL IgnoreNotify(std::int32_t, const char*, const char*) { return 0; }

TEST(DriverApi, HandlesAreSmallNonZeroAndNeverReused) {
  const TDriverHandle a = api::Create(1, IgnoreNotify);
  const TDriverHandle b = api::Create(2, IgnoreNotify);
  const TDriverHandle c = api::Create(1, nullptr);  // the same instance number again: a new handle
  EXPECT_NE(a, 0u);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_LT(c, 1000u);
}

TEST(DriverApi, UnknownHandlesAndCommandsChangeNothing) {
  const TDriverHandle h = api::Create(3, IgnoreNotify);
  for (TDriverHandle bad : {TDriverHandle{0}, h + 1000, TDriverHandle{0xFFFFFFFFu}}) {
    EXPECT_STREQ(api::Command(bad, "connect", nullptr), "invalid driver handle");
    EXPECT_STREQ(api::Command(bad, "envelope", test::EnvelopeText(test::EnvelopeFields()).c_str()),
                 "invalid driver handle");
    EXPECT_EQ(api::SetLogin(bad, "127.0.0.1", 9334, "admin", "x"), -1);
  }
  for (const char* command : {"Connect", "connect ", "", "send", "ENVELOPE"}) {
    EXPECT_STREQ(api::Command(h, command, nullptr), "unknown command") << command;
  }
  EXPECT_STREQ(api::Command(h, nullptr, nullptr), "unknown command");
  // Still offline: nothing was started by the unknown commands.
  EXPECT_STREQ(api::Command(h, "envelope", test::EnvelopeText(test::EnvelopeFields()).c_str()), "not connected");
}

TEST(DriverApi, ConnectAndDisconnectRepliesAreStaticAndDisconnectIsAlwaysTaken) {
  const TDriverHandle h = api::Create(4, IgnoreNotify);
  const char* first = api::Command(h, "disconnect", nullptr);  // while never connected
  const char* again = api::Command(h, "disconnect", nullptr);
  EXPECT_EQ(first, again);  // the same static text: nothing to give back
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(reply::Outstanding(), 0u);
}

TEST(DriverApi, EnvelopeRepliesAreOwnedUntilGivenBack) {
  const TDriverHandle h = api::Create(5, IgnoreNotify);
  const std::size_t before = reply::Outstanding();

  // Fixed refusals are static.
  const char* notConnected = api::Command(h, "envelope", test::EnvelopeText(test::EnvelopeFields()).c_str());
  EXPECT_STREQ(notConnected, "not connected");
  const char* noRecipient = api::Command(h, "envelope", test::EnvelopeText(test::EnvelopeFields().To("")).c_str());
  EXPECT_STREQ(noRecipient, "invalid envelope: no recipient");
  EXPECT_EQ(reply::Outstanding(), before);

  // A refusal that quotes the input is made for this call and lives until infoReceivedEnd.
  const char* badRetry = api::Command(h, "envelope", "<Envelope><RetryCount>six</RetryCount></Envelope>");
  EXPECT_STREQ(badRetry, "invalid envelope: RetryCount 'six' is not a valid integer value");
  const char* nullPayload = api::Command(h, "envelope", nullptr);
  EXPECT_STREQ(nullPayload, "invalid envelope: RetryCount '' is not a valid integer value");
  EXPECT_EQ(reply::Outstanding(), before + 2);

  api::Release(badRetry);
  api::Release(badRetry);  // a second time: nothing happens
  api::Release(nullptr);
  api::Release(notConnected);
  api::Release(noRecipient);
  const char stranger[] = "not ours";
  api::Release(stranger);
  EXPECT_EQ(reply::Outstanding(), before + 1);
  EXPECT_STREQ(nullPayload, "invalid envelope: RetryCount '' is not a valid integer value");  // still valid
  api::Release(nullPayload);
  EXPECT_EQ(reply::Outstanding(), before);
}

test::Recorder* g_exitRecorder = nullptr;

std::int32_t TAVRO_STDCALL RecordNotify(std::int32_t, const char* command, const char* payload) {
  if (g_exitRecorder != nullptr) g_exitRecorder->Function()(command, payload);
  return 0;
}

// The process ends (exit, static destructors) while sessions are online, messages are in flight
// and the I/O thread is notifying: it must end cleanly, with status 0.
void ExitWithSessionsOpen() {
  static test::Recorder recorder;
  g_exitRecorder = &recorder;
  static test::ScriptedPeer peer;
  const TDriverHandle a = api::Create(1, RecordNotify);
  const TDriverHandle b = api::Create(2, RecordNotify);
  for (TDriverHandle h : {a, b}) {
    api::SetLogin(h, "127.0.0.1", peer.Port(), "user", "pw");
    api::Command(h, "connect", nullptr);
  }
  if (!peer.AcceptAndBind() || !recorder.WaitFor("connectionState", "online")) std::_Exit(3);
  for (int i = 0; i < 100; ++i)
    api::Release(api::Command(a, "envelope", test::EnvelopeText(test::EnvelopeFields()).c_str()));
  std::exit(0);
}

TEST(DriverApiDeathTest, TheProcessExitsCleanlyWithSessionsOpen) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitWithSessionsOpen(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavro::driver
