// The receipt stores a driver was built with (TAVRO_WITH_SQLITE, TAVRO_WITH_REDIS): a links file
// or the settings naming one that was left out are refused in words that name the file, the
// line and the key and say what to do; "memory" and every store that was built still work. The
// same tests run in the default build and in the one without stores (CMakePresets.json,
// "no-stores"), each expecting what its own build holds.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/LinksFile.h"
#include "driver/store/BuiltStores.h"
#include "tests/driver/SessionFixture.h"

namespace tavro::driver {
namespace {

using test::Notification;
namespace fs = std::filesystem;
namespace status = smpp::status;
using Kind = store::StoreLocation::Kind;

struct StoreCase {
  Kind kind;
  std::string setting;
  const char* name;    // as the refusal names the store
  const char* option;  // the build option that leaves it out
};

class BuiltStoresTest : public test::SessionFixture {
 protected:
  BuiltStoresTest() {
    std::string pattern = (fs::temp_directory_path() / "built-stores-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  ~BuiltStoresTest() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // A links file whose one table sets receipt_store on its third line.
  std::string LinksFile(const std::string& setting) const {
    const std::string path = (dir_ / "links.toml").string();
    std::ofstream(path) << "[[link]]\nserver = \"127.0.0.1\"\nreceipt_store = \"" << setting << "\"\n";
    return path;
  }

  std::vector<StoreCase> Cases() const {
    return {
        {Kind::Sqlite, "sqlite", "SQLite", "TAVRO_WITH_SQLITE"},
        {Kind::Sqlite, "sqlite:" + (dir_ / "receipts.sqlite").string(), "SQLite", "TAVRO_WITH_SQLITE"},
        {Kind::Redis, "redis://127.0.0.1:6379/0", "Redis", "TAVRO_WITH_REDIS"},
        {Kind::Redis, "redis+sentinel://127.0.0.1:26379/main/0", "Redis", "TAVRO_WITH_REDIS"},
    };
  }

  // Each "connect" reads the links file at path, as the driver does with TAVROCLIENT_LINKS_FILE.
  void StartWithLinksFile(const std::string& path) {
    Start(test::FastConfig(), [path](const Login& login) {
      LinksFileSearch search;
      search.named = path;
      LinksFileResult r = LoadLinkSettings(login, search, "");
      if (r.settings) {
        // The file's store with the fixture's short timers.
        Config fast = test::FastConfig();
        fast.receipt_store = r.settings->config.receipt_store;
        r.settings->config = fast;
      }
      return r;
    });
  }

  fs::path dir_;
};

TEST_F(BuiltStoresTest, AStoreLeftOutOfTheBuildIsRefusedWithTheFileTheLineTheKeyAndWhatToDo) {
  for (const StoreCase& c : Cases()) {
    SCOPED_TRACE(c.setting);
    const std::string path = LinksFile(c.setting);
    const LinksFileResult read = ReadLinksFile(path, Login{"127.0.0.1", 2775, "user", "pw"}, Config{});
    std::vector<std::string> overrideErrors;
    Config overridden;
    ApplyConfigOverrides("receipt_store=" + c.setting, overridden, overrideErrors);
    if (store::Built(c.kind)) {
      ASSERT_TRUE(read.settings) << read.error;
      EXPECT_EQ(read.settings->config.receipt_store, c.setting);
      EXPECT_EQ(overrideErrors, std::vector<std::string>{});
      EXPECT_EQ(overridden.receipt_store, c.setting);
      continue;
    }
    EXPECT_FALSE(read.settings);
    const std::string says = "The links file " + path + ", line 3: receipt_store \"" + c.setting + "\" names the " +
                             c.name + " receipt store, which this driver was built without (" + c.option +
                             "=OFF): use \"memory\"";
    EXPECT_EQ(read.error.substr(0, says.size()), says) << read.error;
    EXPECT_NE(read.error.find("or a driver built with " + std::string(c.option) + "=ON; correct the file"),
              std::string::npos)
        << read.error;
    // The other store is offered only where this driver has it.
    const bool otherBuilt = store::Built(c.kind == Kind::Sqlite ? Kind::Redis : Kind::Sqlite);
    EXPECT_EQ(read.error.find(c.kind == Kind::Sqlite ? "\"redis://" : "or \"sqlite\"") != std::string::npos, otherBuilt)
        << read.error;
    // TAVROCLIENT_SETTINGS says the same, and the setting stays as it was.
    ASSERT_EQ(overrideErrors.size(), 1u);
    EXPECT_NE(overrideErrors[0].find("receipt_store \"" + c.setting + "\" names the " + c.name), std::string::npos)
        << overrideErrors[0];
    EXPECT_EQ(overridden.receipt_store, Config{}.receipt_store);
  }
  // Without a store named, a driver without SQLite keeps receipts in memory.
  EXPECT_EQ(Config{}.receipt_store, store::kWithSqlite ? "sqlite" : "memory");
}

TEST_F(BuiltStoresTest, ALinkNamingAStoreLeftOutNeverConnectsAndSaysWhyOnce) {
  bool anyLeftOut = false;
  for (const StoreCase& c : Cases()) {
    if (store::Built(c.kind)) continue;
    anyLeftOut = true;
    SCOPED_TRACE(c.setting);
    StartWithLinksFile(LinksFile(c.setting));
    driver_->Connect();
    ASSERT_TRUE(recorder_.WaitFor("connectionState", "offline"));
    const auto all = recorder_.All();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], (Notification{"connectionState", "connecting"}));
    EXPECT_EQ(all[1].command, "unknownError");
    EXPECT_NE(all[1].payload.find("line 3: receipt_store \"" + c.setting + "\" names the " + c.name +
                                  " receipt store, which this driver was built without"),
              std::string::npos)
        << all[1].payload;
    EXPECT_EQ(driver_->Envelope(test::EnvelopeText(test::EnvelopeFields()).c_str()),
              std::optional<std::string>("not connected"));
    TearDown();
    recorder_.Clear();
  }
  if (!anyLeftOut) GTEST_SKIP() << "this driver was built with every store";
}

TEST_F(BuiltStoresTest, MemoryAndEveryStoreThatWasBuiltCarryAMessageAndItsReceipt) {
  // Redis needs a server of its own: the receipt store's tests run it.
  std::vector<std::string> settings{"memory"};
  if (store::kWithSqlite) settings.push_back("sqlite:" + (dir_ / "receipts.sqlite").string());
  for (const std::string& setting : settings) {
    SCOPED_TRACE(setting);
    StartWithLinksFile(LinksFile(setting));
    GoOnline();
    Send("m-1");
    Answer(Submit(), status::ROK, "41");
    ASSERT_TRUE(recorder_.WaitFor("sendSuccess", "m-1;41"));
    SendReceipt("41", "DELIVRD", 7);
    ASSERT_TRUE(peer_.ReadCommand(smpp::cmd::DeliverSmResp));
    ASSERT_TRUE(recorder_.WaitFor("envelope"));
    EXPECT_EQ(Reports(), std::vector<std::string>{"m-1=0"});
    EXPECT_EQ(recorder_.Count("unknownError"), 0u);
    TearDown();
    recorder_.Clear();
  }
}

}  // namespace
}  // namespace tavro::driver
