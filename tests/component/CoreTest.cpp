// The component's core: defaults, instance numbers, StripLineBreaks and the hidden window.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>

#include "tavro/DefaultPassword.h"
#include "tests/component/ComponentFixture.h"

namespace tavro {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The component is built on the stack with no owner and no handler attached, so each expectation
// reads the state its constructor left behind.
TEST(ComponentCoreTest, FreshComponentHasItsDefaultsAndHasToldTheDriverNothing) {
  // The driver double is a single shared object. Resetting it before construction makes the
  // component's own creation call the first entry in the call list checked below.
  DriverDouble::Get().Reset();
  TTavroSMSServer c;

  EXPECT_FALSE(c.Active());
  EXPECT_EQ(c.ConnectionState(), "offline");
  EXPECT_EQ(c.ServerIP, "127.0.0.1");
  EXPECT_EQ(c.ServerPort, 9334);
  EXPECT_EQ(c.UserName, "admin");
  EXPECT_EQ(c.UserPassword, kDefaultPassword);
  EXPECT_FALSE(c.AutoReconnectIfLinkDown);
  EXPECT_EQ(c.LastErrorCode(), 0);
  EXPECT_EQ(c.LastErrorMessage(), "");
  EXPECT_NE(c.NotificationWindow(), 0u);
  // An event property converts to false while no handler is assigned. The eleven are joined with
  // ||, so a failure says that one of them is set but not which.
  EXPECT_FALSE(c.OnServerConnecting || c.OnServerConnected || c.OnServerCouldNotConnect || c.OnServerDisconnected ||
               c.OnError || c.OnSMSTransmitted || c.OnSMSReceived || c.OnSMSUndeliverable || c.OnSMSDelivered ||
               c.OnSMSAccepted || c.OnSMSRejected);
  // The instance number is the index into ServerInstances, and the newest component holds the
  // highest number. Comparing with InstanceNumber() + 1 instead of a fixed 1 keeps this true when
  // earlier tests in the same process have already used slots.
  EXPECT_EQ(ServerInstances[static_cast<std::size_t>(c.InstanceNumber())], &c);
  EXPECT_EQ(ServerInstanceCount, c.InstanceNumber() + 1);

  // One driver created, with two empty texts, this instance number and the two callbacks.
  const std::vector<DriverCall> calls = DriverDouble::Get().Calls();
  // This has to be an ASSERT: calls[0] below would read past the end of an empty vector.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, DriverCall::Kind::CreateTransportDriver);
  EXPECT_EQ(calls[0].reserved1, "");
  EXPECT_EQ(calls[0].reserved2, "");
  EXPECT_EQ(calls[0].instance, c.InstanceNumber());
  EXPECT_EQ(DriverDouble::Get().NotifyCallbackOf(c.InstanceNumber()), &DriverNotify);
  EXPECT_EQ(DriverDouble::Get().FreeCallbackOf(c.InstanceNumber()), &DriverFree);
  EXPECT_EQ(ProcessMessages(), 0);  // nothing posted either
}

TEST(ComponentCoreTest, ConsecutiveComponentsGetConsecutiveNumbersAndTheirOwnDriver) {
  DriverDouble::Get().Reset();
  TTavroSMSServer first;
  TTavroSMSServer second;
  EventLog firstLog, secondLog;
  firstLog.Attach(first);
  secondLog.Attach(second);

  // The numbers are compared with each other, not with 0 and 1, because slots used by earlier
  // tests in the process are not given back.
  EXPECT_EQ(second.InstanceNumber(), first.InstanceNumber() + 1);
  const auto firstDriver = DriverDouble::Get().DriverOf(first.InstanceNumber());
  const auto secondDriver = DriverDouble::Get().DriverOf(second.InstanceNumber());
  // DriverOf returns a value that may be empty. Both must be present before the comparison below
  // dereferences them.
  ASSERT_TRUE(firstDriver && secondDriver);
  EXPECT_NE(*firstDriver, *secondDriver);

  // The notification comes in on the test's own thread, so the event is raised inside this call
  // and no message loop has to run. Of "42;x" the event carries the part before the semicolon,
  // giving "Accepted(42)". Both logs are checked so that a notification delivered to the wrong
  // instance shows up.
  DriverDouble::Get().Notify(second.InstanceNumber(), "sendSuccess", "42;x");
  EXPECT_THAT(firstLog.lines, IsEmpty());
  EXPECT_THAT(secondLog.lines, ElementsAre("Accepted(42)"));
}

TEST(ComponentCoreTest, DestructionEmptiesTheSlotAlsoWhenTheOwnerFreesTheComponent) {
  DriverDouble::Get().Reset();
  // Declared outside the block, because the slot is looked up again after the component, and with
  // it InstanceNumber(), is gone.
  std::int32_t number = -1;
  {
    TComponent owner(nullptr);
    // There is no matching delete: the owner frees the component when it goes out of scope at the
    // end of this block. Deleting it here as well would need the owner to be told first.
    auto* c = new TTavroSMSServer(&owner);
    number = c->InstanceNumber();
    EXPECT_EQ(ServerInstances[static_cast<std::size_t>(number)], c);
  }
  EXPECT_EQ(ServerInstances[static_cast<std::size_t>(number)], nullptr);
  // Destruction tells the driver nothing: only the creation was a call.
  EXPECT_EQ(DriverDouble::Get().Calls().size(), 1u);
}

struct StripCase {
  const char* name;
  // A std::string, not a const char*, so that a case can carry a zero byte. The case
  // "tab_and_controls_stay" passes the length 8 explicitly, since construction from the bare
  // literal would stop at the \0 and lose the final c.
  std::string text;
  std::string expected;
};
// Names the case in test output instead of dumping its bytes.
void PrintTo(const StripCase& tc, std::ostream* os) { *os << tc.name; }

class StripLineBreaksTest : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripLineBreaksTest, DropsEveryCrAndLfAndNothingElse) {
  EXPECT_EQ(StripLineBreaks(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StripLineBreaksTest,
    ::testing::Values(StripCase{"mixed", "ab\r\ncd\n", "abcd"}, StripCase{"only_breaks", "\r\n\n\r\r", ""},
                      StripCase{"empty", "", ""}, StripCase{"lone_cr_and_lf", "\ra\rb\nc\n", "abc"},
                      StripCase{"tab_and_controls_stay", std::string("a\tb\x01\x1f\x7f\0c", 8),
                                std::string("a\tb\x01\x1f\x7f\0c", 8)},
                      StripCase{"high_bytes_stay", "caf\xE9\r\n\x80\x81\x9d\xff", "caf\xE9\x80\x81\x9d\xff"}),
    [](const auto& p) { return std::string(p.param.name); });

// All 256 byte values go in and 254 must come out, in the same order. Windows-1252 assigns no
// character to bytes such as 0x81 and 0x9D, so stripping that went through wide text could change
// them; the test pins the function to working on bytes.
TEST(StripLineBreaksAllBytesTest, EveryOtherByteKeepsItsValueAndPlaceInEachCodePage) {
  std::string all;
  std::string kept;
  // The counter is an int because an 8-bit char can never reach 256, and the loop would not end.
  for (int b = 0; b < 256; ++b) {
    all.push_back(static_cast<char>(b));
    if (b != '\r' && b != '\n') kept.push_back(static_cast<char>(b));
  }
  // The code page is shared by the whole program, so it is saved here and put back at the end. The
  // loop uses EXPECT, not ASSERT, so that a failed comparison still reaches the restoring line.
  const AnsiCodePage before = GetAnsiCodePage();
  for (AnsiCodePage page : {AnsiCodePage::Windows1252, AnsiCodePage::Iso8859_1, AnsiCodePage::Iso8859_15}) {
    SetAnsiCodePage(page);
    EXPECT_EQ(StripLineBreaks(all), kept) << AnsiCodePageName(page);
  }
  SetAnsiCodePage(before);
}

TEST(ComponentCodePageTest, TheDriverIsToldTheCodePageTheProgramChose) {
  const AnsiCodePage before = GetAnsiCodePage();
  // Neighbouring pages in this list differ, so a driver-side function that kept returning an
  // earlier answer would fail at the next step.
  for (AnsiCodePage page : {AnsiCodePage::Windows1251, AnsiCodePage::Iso8859_15, AnsiCodePage::Windows1252}) {
    SetAnsiCodePage(page);
    EXPECT_EQ(AnsiCodePageFromNumber(tavro_ansi_code_page()), page) << AnsiCodePageName(page);
  }
  SetAnsiCodePage(before);
}

// ---- The hidden notification window ----

void FreeBlock(LPARAM block) { std::free(reinterpret_cast<void*>(block)); }

// Builds the block a deferred message carries in its lParam: a zero-terminated copy of the text,
// or 0 for nullopt. An empty string still gets a one-byte block, so it differs from a null one.
// The memory must come from malloc because FreeBlock releases it with free.
LPARAM NewBlock(const std::optional<std::string>& text) {
  if (!text) return 0;
  auto* block = static_cast<char*>(std::malloc(text->size() + 1));
  std::memcpy(block, text->c_str(), text->size() + 1);
  return reinterpret_cast<LPARAM>(block);
}

struct Post {
  UINT msg;
  WPARAM wParam;
  std::optional<std::string> block;  // nullopt posts a null block
};

struct DeferredCase {
  const char* name;
  std::vector<Post> posts;
  bool withOnError;
  bool withOnSMSRejected;
  std::vector<std::string> events;
  // The state expected after the loop has run, whether or not a handler was attached. A rejection
  // leaves it alone, so the cases with rejections alone expect 0 and an empty message.
  std::int32_t lastErrorCode;
  std::string lastErrorMessage;
};
void PrintTo(const DeferredCase& tc, std::ostream* os) { *os << tc.name; }

class DeferredMessageTest : public ComponentTest, public ::testing::WithParamInterface<DeferredCase> {};

TEST_P(DeferredMessageTest, RaisesItsEventsFromTheMessageLoopAndFreesTheBlocks) {
  const DeferredCase& tc = GetParam();
  // The fixture has attached the log to the events, so a case without a handler has to take it off
  // again.
  if (!tc.withOnError) component->OnError = nullptr;
  if (!tc.withOnSMSRejected) component->OnSMSRejected = nullptr;
  for (const Post& post : tc.posts) {
    // FreeBlock travels with the message, so the block is released with it and the test must not
    // free it itself.
    ASSERT_TRUE(PostMessage(component->NotificationWindow(), post.msg, post.wParam, NewBlock(post.block), &FreeBlock));
  }
  EXPECT_THAT(log.lines, IsEmpty());  // nothing before the loop runs

  EXPECT_EQ(ProcessMessages(), static_cast<int>(tc.posts.size()));
  EXPECT_EQ(log.lines, tc.events);
  EXPECT_EQ(component->LastErrorCode(), tc.lastErrorCode);
  // With several errors the last one stays: the two-pair case ends with "second", and the
  // rejection that follows does not clear it.
  EXPECT_EQ(component->LastErrorMessage(), tc.lastErrorMessage);
  EXPECT_EQ(DriverCallCount(), 1u);  // the window never calls the driver
}

// An error takes its code from wParam and its text from the block, so 7 with a null block gives
// "Error(7,)". A rejection takes just the block: the 99 in wParam appears neither in the event nor
// in the last error code.
INSTANTIATE_TEST_SUITE_P(
    Messages, DeferredMessageTest,
    ::testing::Values(
        DeferredCase{"error", {{MSG_DEFERRED_ERROR, 100, "busy"}}, true, true, {"Error(100,busy)"}, 100, "busy"},
        DeferredCase{
            "error_without_handler_still_recorded", {{MSG_DEFERRED_ERROR, 100, "busy"}}, false, true, {}, 100, "busy"},
        DeferredCase{"error_code_from_wparam_null_block_empty",
                     {{MSG_DEFERRED_ERROR, 7, std::nullopt}},
                     true,
                     true,
                     {"Error(7,)"},
                     7,
                     ""},
        DeferredCase{"rejected_wparam_not_read",
                     {{MSG_DEFERRED_REJECTED, 99, "5208734"}},
                     true,
                     true,
                     {"Rejected(5208734)"},
                     0,
                     ""},
        DeferredCase{"rejected_without_handler", {{MSG_DEFERRED_REJECTED, 0, "5208734"}}, true, false, {}, 0, ""},
        DeferredCase{
            "rejected_null_block", {{MSG_DEFERRED_REJECTED, 0, std::nullopt}}, true, true, {"Rejected()"}, 0, ""},
        DeferredCase{"two_pairs_in_posted_order",
                     {{MSG_DEFERRED_ERROR, 100, "first"},
                      {MSG_DEFERRED_REJECTED, 0, "1"},
                      {MSG_DEFERRED_ERROR, 100, "second"},
                      {MSG_DEFERRED_REJECTED, 0, "2"}},
                     true,
                     true,
                     {"Error(100,first)", "Rejected(1)", "Error(100,second)", "Rejected(2)"},
                     100,
                     "second"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ComponentTest, OtherWindowMessagesGetTheDefaultWindowProceduresAnswer) {
  const HWND window = component->NotificationWindow();
  for (UINT msg :
       {WM_QUERYENDSESSION, WM_ENDSESSION, WM_USER + 7, MSG_DEFERRED_REJECTED - 1, MSG_DRIVER_NOTIFICATION + 1}) {
    // The expected answer is asked of DefWindowProc, not written out, so the check holds whatever
    // the default is for each message.
    EXPECT_EQ(SendMessage(window, msg, 1, 0), DefWindowProc(window, msg, 1, 0)) << msg;
  }
  // An answer of 0 here would veto the end of the Windows session, so a hidden window that
  // swallowed this message could block a shutdown.
  EXPECT_EQ(SendMessage(window, WM_QUERYENDSESSION, 0, 0), 1);  // the session may end
  BroadcastMessage(WM_QUERYENDSESSION, 0, 0);
  EXPECT_THAT(log.lines, IsEmpty());
  EXPECT_EQ(DriverCallCount(), 1u);
}

TEST_F(ComponentTest, DestroyingTheComponentDiscardsItsPendingMessages) {
  ASSERT_TRUE(PostMessage(component->NotificationWindow(), MSG_DEFERRED_ERROR, 100, NewBlock("late"), &FreeBlock));
  ASSERT_TRUE(PostMessage(component->NotificationWindow(), MSG_DEFERRED_REJECTED, 0, NewBlock("1"), &FreeBlock));
  // Destroys the component while both messages are still waiting. The log belongs to the fixture
  // and outlives it, so it can still be read below.
  component.reset();
  // The blocks go with the window (the sanitizer build reports them as leaks otherwise).
  EXPECT_EQ(ProcessMessages(), 0);
  EXPECT_THAT(log.lines, IsEmpty());
}

}  // namespace
}  // namespace tavro
