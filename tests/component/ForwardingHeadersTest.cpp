// The component's two old header paths still compile and bring what they brought, for hosts that
// have not moved to "tavroclient.h" and "messagetext/MessageText.h" yet.
#include "component/MessageText.h"
#include "component/tavroclient.h"

#include <gtest/gtest.h>

namespace {

TEST(ForwardingHeaders, TheOldPathsBringTheDriverInterfaceAndTheTextEncodings) {
  static_assert(TAVRO_NOTIFY_BUSY == 1);
  const TDriverNotify notify = nullptr;
  EXPECT_EQ(notify, nullptr);
  EXPECT_EQ(tavro::EncodeUCS2Hex(u"a"), "0061");
  EXPECT_EQ(tavro::PadLeftZeros(tavro::IntToHexText(0x3A9), 4), "03A9");
}

}  // namespace
