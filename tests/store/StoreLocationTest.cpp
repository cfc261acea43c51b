#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/Config.h"
#include "driver/store/StoreLocation.h"

namespace tavro::driver::store {
namespace {

TEST(StoreLocation, ReadsEveryFormAndRefusesTheRestInWords) {
  using Kind = StoreLocation::Kind;
  const struct {
    const char* text;
    Kind kind;
    const char* path;
    const char* host;
    int port, db;
    const char* user;
  } good[] = {
      {"sqlite", Kind::Sqlite, "", "", 0, 0, ""},
      {"sqlite:/var/lib/app/receipts.db", Kind::Sqlite, "/var/lib/app/receipts.db", "", 0, 0, ""},
      {"memory", Kind::Memory, "", "", 0, 0, ""},
      {"redis://10.0.0.5:6380/2", Kind::Redis, "", "10.0.0.5", 6380, 2, ""},
      {"redis://cache.example.com", Kind::Redis, "", "cache.example.com", 6379, 0, ""},
      {"redis://gateway@127.0.0.1:6379/0", Kind::Redis, "", "127.0.0.1", 6379, 0, "gateway"},
      {"redis://[::1]:7000/1", Kind::Redis, "", "::1", 7000, 1, ""},
  };
  for (const auto& c : good) {
    std::string error;
    const auto location = ParseStoreLocation(c.text, error);
    ASSERT_TRUE(location) << c.text << ": " << error;
    EXPECT_EQ(location->kind, c.kind) << c.text;
    EXPECT_EQ(location->path, c.path) << c.text;
    if (c.kind != Kind::Redis) continue;
    EXPECT_EQ(location->redis.host, c.host) << c.text;
    EXPECT_EQ(location->redis.port, c.port) << c.text;
    EXPECT_EQ(location->redis.db, c.db) << c.text;
    EXPECT_EQ(location->redis.user, c.user) << c.text;
  }
  const struct {
    const char* text;
    const char* says;
  } bad[] = {
      {"", "must be"},
      {"SQLite", "must be"},
      {"sqlite:", "absolute path"},
      {"sqlite:relative/file.db", "absolute path"},
      {"sqlite:/var/lib/", "absolute path"},
      {"redis://user:secret@host:6379/0", "redis_password_file"},
      {"redis://host:0/0", "port"},
      {"redis://host:99999/0", "port"},
      {"redis://host:6379/x", "database"},
      {"redis://:6379/0", "needs a host"},
      {"redis://[::1:6379/0", "']'"},
      {"redis+sentinel://s1:26379/", "master's name"},
      {"redis+sentinel://s1:26379", "master's name"},
      {"redis+sentinel://s1:26379,/m/0", "needs a host"},
      {"redis+sentinel://s1:26379/m/x", "database"},
      {"redis+sentinel://u:pw@s1:26379/m/0", "redis_password_file"},
  };
  for (const auto& c : bad) {
    std::string error;
    EXPECT_FALSE(ParseStoreLocation(c.text, error)) << c.text;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.text << ": " << error;
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
  }
}

TEST(StoreLocation, ReadsTheSentinelsAndTheMastersName) {
  std::string error;
  const auto one = ParseStoreLocation("redis+sentinel://gateway@s1.example:26380,[::1],10.0.0.7:26381/main/3", error);
  ASSERT_TRUE(one) << error;
  EXPECT_EQ(one->kind, StoreLocation::Kind::Redis);
  const std::vector<std::pair<std::string, int>> sentinels = {
      {"s1.example", 26380}, {"::1", 26379}, {"10.0.0.7", 26381}};
  EXPECT_EQ(one->redis.sentinels, sentinels);
  EXPECT_EQ(one->redis.master, "main");
  EXPECT_EQ(one->redis.db, 3);
  EXPECT_EQ(one->redis.user, "gateway");
  EXPECT_EQ(one->redis.Describe(),
            "Redis master main of the sentinels at s1.example:26380,::1:26379,10.0.0.7:26381, database 3");
  const auto plain = ParseStoreLocation("redis+sentinel://s1/main", error);
  ASSERT_TRUE(plain) << error;
  EXPECT_EQ(plain->redis.db, 0);
}

TEST(StoreLocation, TheSettingsTakeOnlyWhatTheStoreCanUse) {
  Config config;
  EXPECT_EQ(config.receipt_store, "sqlite");
  std::vector<std::string> errors;
  ApplyConfigOverrides(
      "receipt_store=redis://127.0.0.1:6379/1,redis_password_file=/run/secrets/redis,"
      "receipt_store_retry_ms=500,receipt_store_sync=full",
      config, errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(config.receipt_store, "redis://127.0.0.1:6379/1");
  EXPECT_EQ(config.redis_password_file, "/run/secrets/redis");
  EXPECT_EQ(config.receipt_store_retry, std::chrono::milliseconds(500));
  EXPECT_EQ(config.receipt_store_sync, StoreSync::Full);
  ApplyConfigOverrides("receipt_store=postgres://db,receipt_store_sync=sometimes", config, errors);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("receipt_store must be"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("\"normal\" or \"full\""), std::string::npos) << errors[1];
  EXPECT_EQ(config.receipt_store, "redis://127.0.0.1:6379/1");
  EXPECT_EQ(config.receipt_store_sync, StoreSync::Full);
}

}  // namespace
}  // namespace tavro::driver::store
