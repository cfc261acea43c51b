// The driver's renamed environment variables: the new name wins, the old one still works, and
// either use of an old name is said once per process, naming the new one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "driver/EnvironmentNames.h"

namespace tavro::driver {
namespace {

using ::testing::HasSubstr;

TEST(EnvironmentNames, TheNewNameWinsTheOldOneWorksWithAWarningOnce) {
  struct Case {
    const char* what;
    const char* newValue;  // null: unset
    const char* oldValue;
    std::string value;
    const char* from;
    const char* warning;  // null: none
  };
  const Case cases[] = {
      {"neither", nullptr, nullptr, "", "TAVRO_TEST_NEW_0", nullptr},
      {"the new name", "a", nullptr, "a", "TAVRO_TEST_NEW_1", nullptr},
      {"the old name", nullptr, "b", "b", "TAVRO_TEST_OLD_2",
       "tavroclient: TAVRO_TEST_OLD_2 is an old name that will go away; set TAVRO_TEST_NEW_2 instead (the test "
       "setting)\n"},
      {"both", "a", "b", "a", "TAVRO_TEST_NEW_3",
       "tavroclient: TAVRO_TEST_OLD_3 is ignored, since TAVRO_TEST_NEW_3 is set (the test setting)\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "TAVRO_TEST_NEW_" + std::to_string(n), oldName = "TAVRO_TEST_OLD_" + std::to_string(n);
    ++n;
    const RenamedVariable variable{name.c_str(), oldName.c_str(), "the test setting"};
    if (c.newValue) ::setenv(name.c_str(), c.newValue, 1);
    if (c.oldValue) ::setenv(oldName.c_str(), c.oldValue, 1);
    for (int round = 0; round < 3; ++round) {
      ::testing::internal::CaptureStderr();
      const EnvironmentValue got = ReadEnvironment(variable);
      const std::string said = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(got.value, c.value);
      EXPECT_STREQ(got.from, c.from);
      EXPECT_EQ(said, round == 0 && c.warning != nullptr ? c.warning : "") << "round " << round;
    }
    ::unsetenv(name.c_str());
    ::unsetenv(oldName.c_str());
  }
}

}  // namespace
}  // namespace tavro::driver
