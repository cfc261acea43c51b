/*
 * Answers from build-time constants whether a receipt store kind is available, and words the
 * refusal when it is not; NotBuilt relies on Built for the decision.
 */
#include "driver/store/BuiltStores.h"

namespace tavro::driver::store {

bool Built(StoreLocation::Kind kind) {
  switch (kind) {
    case StoreLocation::Kind::Sqlite:
      return kWithSqlite;
    case StoreLocation::Kind::Redis:
      return kWithRedis;
    case StoreLocation::Kind::Memory:
      break;
  }
  // Memory needs no outside library, so it is there in every build.
  return true;
}

std::string NotBuilt(StoreLocation::Kind kind, std::string_view setting) {
  if (Built(kind)) return {};
  // Memory has already returned above, so whatever is not SQLite here is Redis.
  const bool sqlite = kind == StoreLocation::Kind::Sqlite;
  const std::string option = sqlite ? "TAVRO_WITH_SQLITE" : "TAVRO_WITH_REDIS";
  // The other store is offered only when this driver has it.
  std::string instead = "\"memory\"";
  if (sqlite && kWithRedis) instead += " or \"redis://HOST:PORT/DB\"";
  if (!sqlite && kWithSqlite) instead += " or \"sqlite\"";
  return "\"" + std::string(setting) + "\" names the " + (sqlite ? "SQLite" : "Redis") +
         " receipt store, which this driver was built without (" + option + "=OFF): use " + instead +
         " instead, or a driver built with " + option + "=ON";
}

}  // namespace tavro::driver::store
