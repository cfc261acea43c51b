// Which receipt stores this driver was built with. Each backend and the library it needs
// (libsqlite3, libhiredis) can be left out at build time (cmake -DTAVRO_WITH_SQLITE=OFF,
// -DTAVRO_WITH_REDIS=OFF), for hosts that keep their receipts in memory or in the other store;
// a setting that asks for one left out is refused in words that say so.
#pragma once

#include <string>
#include <string_view>

#include "driver/store/StoreLocation.h"
#include "tavro/ReceiptStores.h"  // TAVRO_WITH_SQLITE and TAVRO_WITH_REDIS, 0 or 1

namespace tavro::driver::store {

inline constexpr bool kWithSqlite = TAVRO_WITH_SQLITE;
inline constexpr bool kWithRedis = TAVRO_WITH_REDIS;

// The store a link uses when nothing names one: the SQLite file when there is SQLite, else
// memory alone (a driver built without SQLite keeps no receipts across restarts by default).
inline constexpr const char* kDefaultStore = kWithSqlite ? "sqlite" : "memory";

bool Built(StoreLocation::Kind kind);

// Empty when the store is built; otherwise that setting (the receipt_store text that names it)
// asks for a store this driver was built without, and what to use instead.
std::string NotBuilt(StoreLocation::Kind kind, std::string_view setting);

}  // namespace tavro::driver::store
