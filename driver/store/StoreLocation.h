// The receipt_store setting: where a link keeps its messages awaiting receipts.
//
//   "sqlite"                  the default file (DefaultReceiptFile)
//   "sqlite:/path/file"       another SQLite file
//   "redis://HOST:PORT/DB"    Redis; "redis://USER@HOST:PORT/DB" names a user; the password comes
//                             from redis_password_file, never from the setting
//   "redis+sentinel://HOST:PORT[,HOST:PORT]/MASTER/DB"
//                             the master that those Sentinels name, found again after a failover
//   "memory"                  only the sessions' own maps: nothing survives the driver instance
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "driver/store/RedisConnection.h"

namespace tavro::driver::store {

struct StoreLocation {
  enum class Kind { Memory, Sqlite, Redis };
  Kind kind = Kind::Sqlite;
  std::string path;    // Sqlite: empty for the default file
  RedisAddress redis;  // Redis: without the password file, which the setting never holds
};

// nullopt when text is none of the forms above; error then says what is wrong.
std::optional<StoreLocation> ParseStoreLocation(std::string_view text, std::string& error);

}  // namespace tavro::driver::store
