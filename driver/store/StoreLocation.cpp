/*
 * Reads the setting form by form: the fixed words first, then "sqlite:" with a path, and whatever
 * remains must be a Redis address. That address is cut from the outside in: the user before '@',
 * the database after '/', then the host and port. A part left out keeps the default that
 * StoreLocation and RedisAddress give it. Each refusal sets error and returns nullopt; on success
 * error is left as it was.
 */
#include "driver/store/StoreLocation.h"

#include <charconv>

namespace tavro::driver::store {
namespace {

// The whole text must be a decimal number from min to max: "6379x" and "" fail, and so does "+5",
// as from_chars takes no plus sign. On failure out keeps its value.
bool Number(std::string_view text, int min, int max, int& out) {
  int v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < min || v > max) return false;
  out = v;
  return true;
}

}  // namespace

std::optional<StoreLocation> ParseStoreLocation(std::string_view text, std::string& error) {
  StoreLocation location;
  if (text == "memory") {
    location.kind = StoreLocation::Kind::Memory;
    return location;
  }
  if (text == "sqlite") return location;
  if (text.starts_with("sqlite:")) {
    location.path = std::string(text.substr(7));
    if (location.path.empty() || location.path.front() != '/' || location.path.back() == '/') {
      error = "\"sqlite:PATH\" needs the absolute path of a file";
      return std::nullopt;
    }
    return location;
  }
  constexpr std::string_view kRedis = "redis://";
  if (!text.starts_with(kRedis)) {
    error = "must be \"sqlite\", \"sqlite:PATH\", \"redis://HOST:PORT/DB\" or \"memory\"";
    return std::nullopt;
  }
  std::string_view rest = text.substr(kRedis.size());
  location.kind = StoreLocation::Kind::Redis;
  // The last '@' ends the user, so "a@b@host" gives the user "a@b" and the host "host".
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
    location.redis.user = std::string(rest.substr(0, at));
    if (location.redis.user.find(':') != std::string::npos) {
      error = "a Redis password goes into the file named by redis_password_file, not into receipt_store";
      return std::nullopt;
    }
    rest.remove_prefix(at + 1);
  }
  std::string_view hostPort = rest;
  // With no slash the default database stays; a slash with nothing after it is refused, since
  // Number fails on empty text.
  if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
    hostPort = rest.substr(0, slash);
    if (!Number(rest.substr(slash + 1), 0, 1'000'000, location.redis.db)) {
      error = "the Redis database after '/' must be a number";
      return std::nullopt;
    }
  }
  std::string_view host = hostPort;
  if (hostPort.starts_with('[')) {  // [::1]:6379
    const auto close = hostPort.find(']');
    if (close == std::string_view::npos) {
      error = "an IPv6 address in brackets lacks its ']'";
      return std::nullopt;
    }
    // For "[::1]:6379" close is 4, so host becomes "::1" and hostPort shrinks to ":6379"; if
    // nothing is left, the default port stays.
    host = hostPort.substr(1, close - 1);
    hostPort.remove_prefix(close + 1);
    if (!hostPort.empty() && hostPort.front() != ':') {
      error = "a ':' and the port must follow the ']'";
      return std::nullopt;
    }
    if (!hostPort.empty() && !Number(hostPort.substr(1), 1, 65535, location.redis.port)) {
      error = "the Redis port must be a number from 1 to 65535";
      return std::nullopt;
    }
  } else if (const auto colon = hostPort.rfind(':'); colon != std::string_view::npos) {
    host = hostPort.substr(0, colon);
    if (!Number(hostPort.substr(colon + 1), 1, 65535, location.redis.port)) {
      error = "the Redis port must be a number from 1 to 65535";
      return std::nullopt;
    }
  }
  if (host.empty()) {
    error = "\"redis://HOST:PORT/DB\" needs a host";
    return std::nullopt;
  }
  location.redis.host = std::string(host);
  return location;
}

}  // namespace tavro::driver::store
