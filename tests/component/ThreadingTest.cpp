// Notifications from other threads: carried over to the component's thread in order, and
// dropped without touching anything for unknown, empty or destroyed instances.
#include <atomic>
#include <chrono>
#include <climits>

#include "tests/component/ComponentFixture.h"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using ::testing::Each;
using ::testing::IsEmpty;

// Drives a component with driver notifications sent on a second thread and checks what comes out
// on the thread that owns it. The common path is notify, dispatch, compare: a foreign call only
// gets a notification queued, and the handlers that fill the log run once this thread processes
// messages, which WaitFor does for up to 5 s. Handlers and assertions therefore share one thread
// and need no lock. The destruction tests then check that nothing arrives after the component is
// gone.
bool WaitFor(const std::function<bool()>& done) { return ProcessMessagesUntil(done, 5s); }

TEST_F(ComponentTest, NotificationsFromAnotherThreadArriveOnTheComponentsThreadInOrder) {
  constexpr int kCount = 5000;
  // None of the batch is dispatched before WaitFor runs, so the limit has to hold all 5000 at once
  // for every result to be TAVRO_NOTIFY_TAKEN.
  component->SetMaxWaitingNotifications(kCount);
  std::vector<DriverNotification> notifications;
  std::vector<std::string> expected;
  for (int i = 0; i < kCount; ++i) {
    // The handler gets only the part before the semicolon: "7;x" is logged as "Accepted(7)".
    // Numbering the payloads makes a lost, doubled or swapped notification show in the comparison.
    notifications.push_back({"sendSuccess", std::to_string(i) + ";x"});
    expected.push_back("Accepted(" + std::to_string(i) + ")");
  }
  const std::vector<std::int32_t> results =
      DriverDouble::Get().NotifyFromOtherThread(component->InstanceNumber(), notifications);
  EXPECT_THAT(results, Each(TAVRO_NOTIFY_TAKEN));
  EXPECT_THAT(log.lines, IsEmpty());  // nothing runs on the driver's thread

  ASSERT_TRUE(WaitFor([&] { return log.lines.size() == kCount; }));
  EXPECT_EQ(log.lines, expected);
  EXPECT_THAT(log.threads, Each(std::this_thread::get_id()));
}

TEST(ForeignThreadTest, CarriedNotificationHasTheSameEffectAsOneOnTheOwnerThread) {
  const std::vector<DriverNotification> course{
      {"connectionState", "connecting"},
      {"connectionState", "online\r\n"},
      {"envelope",
       "<Envelope><MessageType>DELIVERYREPORT</MessageType><CallbackId>9</CallbackId><RetryCount>6</RetryCount>"
       "<Message>1</Message></Envelope>"},
      {"sendFailed", "9;timeout"},
      {"connectionInvalidUser", std::nullopt},
      {std::nullopt, "online"},
      {"connectionLinkDown", "peer closed"},
      {"connectionState", "offline"},
  };
  DriverDouble::Get().Reset();
  TTavroSMSServer direct, carried;
  EventLog directLog, carriedLog;
  directLog.Attach(direct);
  carriedLog.Attach(carried);
  direct.SetActive(true);
  carried.SetActive(true);

  for (const DriverNotification& n : course) {
    DriverNotify(direct.InstanceNumber(), n.command ? n.command->c_str() : nullptr,
                 n.payload ? n.payload->c_str() : nullptr);
  }
  const std::vector<std::int32_t> results = DriverDouble::Get().NotifyFromOtherThread(carried.InstanceNumber(), course);
  ASSERT_TRUE(WaitFor([&] { return carriedLog.lines.size() == directLog.lines.size(); }));
  ProcessMessages();
  // The envelope was queued, not raised, when the driver's thread handed it over: the driver
  // hears that it was raised from the component's thread.
  ASSERT_EQ(results.size(), course.size());
  EXPECT_EQ(results[2], TAVRO_NOTIFY_QUEUED);
  EXPECT_EQ(results[3], TAVRO_NOTIFY_TAKEN);

  EXPECT_EQ(carriedLog.lines, directLog.lines);
  EXPECT_THAT(carriedLog.threads, Each(std::this_thread::get_id()));
  EXPECT_EQ(carried.ConnectionState(), direct.ConnectionState());
  EXPECT_EQ(carried.Active(), direct.Active());
  EXPECT_EQ(carried.LastErrorCode(), direct.LastErrorCode());
  EXPECT_EQ(carried.LastErrorMessage(), direct.LastErrorMessage());
  // The switch-offs after the lost link were sent to the driver from the component's thread.
  const TDriverHandle carriedDriver = DriverDouble::Get().DriverOf(carried.InstanceNumber()).value();
  const auto calls = DriverDouble::Get().CommandsFor(carriedDriver);
  ASSERT_EQ(calls.size(), 4u);
  for (const DriverCall& call : calls) EXPECT_EQ(call.thread, std::this_thread::get_id()) << call.command;
  EXPECT_EQ(DriverDouble::Get().RaisedCount(carriedDriver), 1u);
  // What runs on the component's own thread is raised when the call returns: nothing to tell.
  EXPECT_EQ(DriverDouble::Get().RaisedCount(DriverDouble::Get().DriverOf(direct.InstanceNumber()).value()), 0u);
}

// ---- Notifications that reach no component ----

class DroppedNotificationTest : public ComponentTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Notifies on this thread or, with the parameter set, on another one.
  std::int32_t NotifyNumber(std::int32_t instance, const char* command, const char* payload) {
    if (!GetParam()) return DriverNotify(instance, command, payload);
    std::int32_t result = -1;
    // join() returns before result is read, so the captured references stay valid and the plain
    // variable needs no atomic.
    std::thread([&] { result = DriverNotify(instance, command, payload); }).join();
    return result;
  }
};

TEST_P(DroppedNotificationTest, UnknownAndEmptyInstancesReachNoComponent) {
  // Valid numbers run from 0 to kServerInstanceSlots - 1, so -1 and kServerInstanceSlots are the
  // nearest ones outside. The number equal to ServerInstanceCount lies inside the table but has no
  // component yet, which holds only while a slot is left.
  std::vector<std::int32_t> numbers{5000, -1, kServerInstanceSlots, INT_MIN, INT_MAX};
  if (ServerInstanceCount < kServerInstanceSlots) numbers.push_back(ServerInstanceCount);  // not handed out yet
  for (std::int32_t number : numbers) {
    SCOPED_TRACE(number);
    EXPECT_EQ(NotifyNumber(number, "connectionState", "online"), 0);
    EXPECT_EQ(NotifyNumber(number, "sendSuccess", "1;x"), 0);
  }
  EXPECT_EQ(ProcessMessages(), 0);
  EXPECT_THAT(log.lines, IsEmpty());
  EXPECT_EQ(component->ConnectionState(), "offline");
}

TEST_P(DroppedNotificationTest, DestroyedComponentIsNotReached) {
  // Read before reset(), since the number is needed after the component is gone.
  const std::int32_t number = component->InstanceNumber();
  component.reset();
  // Gone, which tells the driver to stop the instance.
  EXPECT_EQ(NotifyNumber(number, "connectionState", "offline"), TAVRO_NOTIFY_GONE);
  EXPECT_EQ(NotifyNumber(number, "sendSuccess", "1;x"), TAVRO_NOTIFY_GONE);
  EXPECT_EQ(ProcessMessages(), 0);
  EXPECT_THAT(log.lines, IsEmpty());
  EXPECT_THAT(DriverCalls(1), IsEmpty());  // no switch-off from a dead component
}

TEST_F(ComponentTest, ADestroyedComponentEndsItsLinkUnlessItHasNone) {
  const std::size_t created = DriverCallCount();
  component.reset();
  EXPECT_THAT(DriverCalls(created), IsEmpty()) << "offline and inactive: nothing to end";

  DriverDouble::Get().Reset();
  component = std::make_unique<TTavroSMSServer>();
  // The old handle belonged to the component destroyed above, so the new one's is looked up before
  // its calls are read.
  driver = DriverDouble::Get().DriverOf(component->InstanceNumber()).value();
  component->SetActive(true);
  Notify("connectionState", "online");
  // Counted after the connection is up, so that only what the destruction sends is compared.
  const std::size_t before = DriverCallCount();
  component.reset();
  EXPECT_EQ(DriverCalls(before), std::vector<std::string>{"disconnect"});
}

INSTANTIATE_TEST_SUITE_P(Threads, DroppedNotificationTest, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "other_thread" : "own_thread"; });

TEST_F(ComponentTest, CarriedNotificationsStillQueuedAreDiscardedWithTheComponent) {
  // Enough to fill many of the queue's blocks, and one larger than a block.
  std::vector<DriverNotification> notifications{{"sendSuccess", "1;x"}, {"connectionState", "offline"}};
  // With the two before and the one after, 303 notifications wait at once. This test leaves the
  // waiting limit alone, and it has to admit them all.
  for (int i = 0; i < 300; ++i) notifications.push_back({"unknownError", std::string(1000, 'e')});
  notifications.push_back({"unknownError", std::string(20'000, 'E')});
  EXPECT_THAT(DriverDouble::Get().NotifyFromOtherThread(component->InstanceNumber(), notifications),
              Each(TAVRO_NOTIFY_TAKEN));
  component.reset();  // the copies go with the queue (the sanitizer build sees a leak otherwise)
  EXPECT_EQ(ProcessMessages(), 0);
  EXPECT_THAT(log.lines, IsEmpty());
}

TEST_F(ComponentTest, ComponentDestroyedWhileItsDriverKeepsNotifyingFromAnotherThread) {
  const std::int32_t number = component->InstanceNumber();
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread driverThread([&] {
    while (!stop.load()) {
      DriverNotify(number, "sendSuccess", "1;x");
      DriverNotify(number, "connectionState", "online");
      sent.fetch_add(1);
    }
  });

  // Kept in a variable and checked after join(): an ASSERT here would leave the test with the
  // thread still joinable, and its destructor would end the whole program. The 200 lines show that
  // notifications were flowing when the component was destroyed.
  const bool someArrived = WaitFor([&] { return log.lines.size() >= 200; });
  component.reset();
  const std::size_t atDestruction = log.lines.size();
  // Let the driver go on for a while against the dead instance.
  const int sentAtDestruction = sent.load();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // 2000 more rounds are 4000 notifications to the dead number. The deadline keeps a slow machine
  // from waiting here forever.
  while (sent.load() < sentAtDestruction + 2000 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  stop.store(true);
  driverThread.join();

  EXPECT_TRUE(someArrived);
  EXPECT_EQ(ProcessMessages(), 0);
  EXPECT_EQ(log.lines.size(), atDestruction);
  EXPECT_THAT(log.threads, Each(std::this_thread::get_id()));
}

TEST(ForeignThreadTest, ComponentsComeAndGoWhileTheDriverNotifiesTheirNumbers) {
  // The driver's thread reads the slots while this thread fills and empties them.
  DriverDouble::Get().Reset();
  constexpr int kComponents = 40;
  const std::int32_t first = ServerInstanceCount;
  // Checked before the thread starts, as leaving the test early is harmless only until then.
  ASSERT_LE(first + kComponents, kServerInstanceSlots);
  std::atomic<bool> stop{false};
  std::thread driverThread([&] {
    while (!stop.load()) {
      // Covers the numbers of components that are not created yet, alive or already destroyed, so
      // each slot is notified through its whole life.
      for (std::int32_t n = first; n < first + kComponents; ++n) DriverNotify(n, "sendSuccess", "1;x");
    }
  });

  int events = 0;
  std::vector<std::thread::id> threads;
  for (int i = 0; i < kComponents; ++i) {
    auto c = std::make_unique<TTavroSMSServer>();
    c->OnSMSAccepted = [&](AnsiString) {
      // events and threads are changed without a lock, which relies on the handler running on this
      // thread; the last assertion checks that.
      ++events;
      threads.push_back(std::this_thread::get_id());
    };
    const int before = events;
    // Waiting for a new event proves that this component was reached before it is destroyed. A
    // failure does not end the test, so the thread is still joined.
    EXPECT_TRUE(WaitFor([&] { return events > before; })) << "component " << i;
    c.reset();
  }
  stop.store(true);
  driverThread.join();
  const int atEnd = events;
  ProcessMessages();
  EXPECT_EQ(events, atEnd);
  EXPECT_THAT(threads, Each(std::this_thread::get_id()));
}

}  // namespace
}  // namespace tavro
