// What the components' queues hold once their threads have caught up: blocks are shared by the
// process, so many components that each had a burst once do not each keep their peak. Its own
// executable: it needs a few hundred instance slots.
#include <malloc.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/component/ComponentFixture.h"

namespace tavro {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
TEST(QueueMemoryTest, ManyComponentsThatHadABurstHoldLittleOnceCaughtUp) {
  GTEST_SKIP() << "the sanitizers' allocators do not report the heap in use";
}
#else
std::size_t HeapInUse() { return mallinfo2().uordblks; }

TEST(QueueMemoryTest, ManyComponentsThatHadABurstHoldLittleOnceCaughtUp) {
  constexpr int kComponents = 300;
  constexpr int kBurst = 100;  // of 1,000-byte notifications: about 26 blocks each
  DriverDouble::Get().Reset();
  std::vector<std::unique_ptr<TTavroSMSServer> > components;
  for (int i = 0; i < kComponents; ++i) components.push_back(std::make_unique<TTavroSMSServer>());
  std::size_t raised = 0;
  for (auto& c : components) c->OnError = [&](std::int32_t, AnsiString) { ++raised; };

  const std::size_t before = HeapInUse();
  const std::string payload(1000, 'r');
  for (auto& c : components) {
    std::thread([&] {
      for (int i = 0; i < kBurst; ++i) ASSERT_EQ(DriverNotify(c->InstanceNumber(), "unknownError", payload.c_str()), 0);
    }).join();
    ProcessMessages();
  }
  ASSERT_EQ(raised, static_cast<std::size_t>(kComponents * kBurst));
  const std::size_t growth = HeapInUse() - std::min(before, HeapInUse());
  // Every component keeps its last block, about 4 KiB, and the process a pool of 1 MiB; kept per
  // component until its next notification, the bursts' blocks were 42 MB.
  EXPECT_LT(growth, std::size_t{6} << 20) << growth << " bytes still held";
}
#endif

}  // namespace
}  // namespace tavro
