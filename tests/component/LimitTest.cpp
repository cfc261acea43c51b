// The process-wide slots: numbers from 0, and no component beyond the 1001st. Its own
// executable, since the slots are never given back within a process.
#include <memory>

#include "tests/component/ComponentFixture.h"

namespace tavro {
namespace {

TEST(InstanceSlotsTest, NumbersRunFromZeroToTheLastSlotAndThenConstructionIsRefused) {
  ASSERT_EQ(ServerInstanceCount, 0) << "run this test in a process of its own";
  DriverDouble::Get().Reset();
  std::vector<std::unique_ptr<TTavroSMSServer>> components;
  for (int i = 0; i < kServerInstanceSlots; ++i) {
    components.push_back(std::make_unique<TTavroSMSServer>());
    ASSERT_EQ(components.back()->InstanceNumber(), i);
  }
  EXPECT_EQ(ServerInstances[kServerInstanceSlots - 1], components.back().get());
  EXPECT_EQ(ServerInstanceCount, kServerInstanceSlots);

  const std::size_t drivers = DriverDouble::Get().Calls().size();
  TComponent owner(nullptr);
  EXPECT_THROW(
      {
        try {
          TTavroSMSServer extra(&owner);
        } catch (const ETooManyComponents& e) {
          EXPECT_NE(std::string(e.what()).find("1001"), std::string::npos) << e.what();
          throw;
        }
      },
      ETooManyComponents);
  EXPECT_EQ(ServerInstanceCount, kServerInstanceSlots);
  EXPECT_EQ(DriverDouble::Get().Calls().size(), drivers);  // no driver created for it
  EXPECT_EQ(owner.ComponentCount(), 0);                    // and the owner does not keep it

  // A notification for the first and the last slot reaches exactly those components.
  EventLog firstLog, lastLog;
  firstLog.Attach(*components.front());
  lastLog.Attach(*components.back());
  DriverNotify(0, "sendSuccess", "1;x");
  DriverNotify(kServerInstanceSlots - 1, "sendSuccess", "2;x");
  DriverNotify(kServerInstanceSlots, "sendSuccess", "3;x");
  EXPECT_EQ(firstLog.lines, std::vector<std::string>{"Accepted(1)"});
  EXPECT_EQ(lastLog.lines, std::vector<std::string>{"Accepted(2)"});
}

}  // namespace
}  // namespace tavro
