/*
 * Turns the text of the setting into a StoreLocation, or refuses it with a reason in error.
 * ParseStoreLocation settles the fixed words and the SQLite path first, then takes a Redis address
 * apart from the left: scheme, user, hosts, path. HostPort splits a host from its port, and Number
 * checks each figure. What the text leaves out is not written, so the default already in its place
 * holds.
 */
#include "driver/store/StoreLocation.h"

#include <algorithm>
#include <charconv>

namespace tavro::driver::store {
namespace {

// The whole text must be one decimal number from min to max: from_chars skips no spaces and takes
// no '+', and end shows whether anything followed, so "6379x" is refused. A figure too large for
// int comes back in ec. On failure out keeps its value.
bool Number(std::string_view text, int min, int max, int& out) {
  int v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < min || v > max) return false;
  out = v;
  return true;
}

}  // namespace

// "HOST:PORT", "[V6]:PORT" or a bare host (port as given).
bool HostPort(std::string_view hostPort, std::string& hostOut, int& port, std::string& error) {
  std::string_view host = hostPort;
  if (hostPort.starts_with('[')) {  // [::1]:6379
    const auto close = hostPort.find(']');
    if (close == std::string_view::npos) {
      error = "an IPv6 address in brackets lacks its ']'";
      return false;
    }
    // For "[::1]:6379" close is 4: the host is the 3 characters "::1", and ":6379" is left for the
    // port.
    host = hostPort.substr(1, close - 1);
    hostPort.remove_prefix(close + 1);
    if (!hostPort.empty() && hostPort.front() != ':') {
      error = "a ':' and the port must follow the ']'";
      return false;
    }
    // "[::1]" alone keeps the caller's port, but "[::1]:" is refused, since Number takes no empty
    // text.
    if (!hostPort.empty() && !Number(hostPort.substr(1), 1, 65535, port)) {
      error = "the Redis port must be a number from 1 to 65535";
      return false;
    }
  } else if (const auto colon = hostPort.rfind(':'); colon != std::string_view::npos) {
    // The last ':' starts the port, so an IPv6 address needs its brackets.
    host = hostPort.substr(0, colon);
    if (!Number(hostPort.substr(colon + 1), 1, 65535, port)) {
      error = "the Redis port must be a number from 1 to 65535";
      return false;
    }
  }
  if (host.empty()) {
    error = "\"redis://HOST:PORT/DB\" needs a host";
    return false;
  }
  hostOut = std::string(host);
  return true;
}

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
  constexpr std::string_view kSentinel = "redis+sentinel://";
  const bool sentinel = text.starts_with(kSentinel);
  if (!text.starts_with(kRedis) && !sentinel) {
    error =
        "must be \"sqlite\", \"sqlite:PATH\", \"redis://HOST:PORT/DB\", "
        "\"redis+sentinel://HOST:PORT[,HOST:PORT]/MASTER/DB\" or \"memory\"";
    return std::nullopt;
  }
  std::string_view rest = text.substr(sentinel ? kSentinel.size() : kRedis.size());
  location.kind = StoreLocation::Kind::Redis;
  // The last '@' ends the user, who may thus have an '@' in the name.
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
    location.redis.user = std::string(rest.substr(0, at));
    if (location.redis.user.find(':') != std::string::npos) {
      error = "a Redis password goes into the file named by redis_password_file, not into receipt_store";
      return std::nullopt;
    }
    rest.remove_prefix(at + 1);
  }
  std::string_view hostPort = rest;
  std::string_view path;
  if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
    hostPort = rest.substr(0, slash);
    path = rest.substr(slash + 1);
  }
  if (sentinel) {
    // The sentinels, then the master's name, then the database (0 without it).
    for (std::size_t at = 0; at <= hostPort.size();) {
      // "a,b:1" gives "a" with the preset port, then "b" with port 1; at is then 6, past the size
      // of 5. The loop also runs with at equal to the size, so that an empty list or a trailing
      // comma yields an empty entry, which HostPort refuses.
      const std::size_t comma = std::min(hostPort.find(',', at), hostPort.size());
      std::pair<std::string, int> one{{}, 26379};
      if (!HostPort(hostPort.substr(at, comma - at), one.first, one.second, error)) return std::nullopt;
      location.redis.sentinels.push_back(std::move(one));
      at = comma + 1;
    }
    const auto slash = path.find('/');
    // Without a second '/' slash is npos, and substr takes the whole path as the name.
    location.redis.master = std::string(path.substr(0, slash));
    if (location.redis.master.empty()) {
      error = "\"redis+sentinel://HOST:PORT/MASTER/DB\" needs the master's name";
      return std::nullopt;
    }
    if (slash != std::string_view::npos && !Number(path.substr(slash + 1), 0, 1'000'000, location.redis.db)) {
      error = "the Redis database after the master's name must be a number";
      return std::nullopt;
    }
    return location;
  }
  // A bare '/' at the end counts as a database left empty and is refused; without any '/' the
  // default database stays.
  if (!path.empty() || rest.find('/') != std::string_view::npos) {
    if (!Number(path, 0, 1'000'000, location.redis.db)) {
      error = "the Redis database after '/' must be a number";
      return std::nullopt;
    }
  }
  if (!HostPort(hostPort, location.redis.host, location.redis.port, error)) return std::nullopt;
  return location;
}

}  // namespace tavro::driver::store
