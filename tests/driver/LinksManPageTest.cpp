// The links file's man page, tavroclient-links(5), has an entry for every key the driver reads
// from the file, so that a new key cannot ship undocumented there.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "driver/Config.h"

namespace tavro::driver {
namespace {

TEST(LinksManPage, HasAnEntryForEveryKeyOfTheLinksFile) {
  std::ifstream file(TAVRO_LINKS_MAN_PAGE);
  ASSERT_TRUE(file) << "cannot read " << TAVRO_LINKS_MAN_PAGE;
  std::stringstream text;
  text << file.rdbuf();
  const std::string page = text.str();
  std::vector<std::string> names{"server", "port", "user"};  // the keys that choose a table
  for (const ConfigKey& key : ConfigKeys()) names.emplace_back(key.name);
  for (const std::string& name : names) {
    EXPECT_NE(page.find("\n.TP\n.B " + name + "\n"), std::string::npos)
        << TAVRO_LINKS_MAN_PAGE << " has no entry (.TP, .B " << name << ") for the key " << name;
  }
}

}  // namespace
}  // namespace tavro::driver
