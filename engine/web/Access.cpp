/*
 * Decides whether a web request is let in, from its Host, Authorization and Cookie headers.
 * LoadToken reads the secret from a file, Login trades it for a random key, and Check takes either
 * the token itself or a cookie holding such a key. With no token set, Check goes by the Host
 * alone. Login and KnownLogin share the list of keys under a mutex.
 */
#include "engine/web/Access.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <algorithm>
#include <asio/ip/address.hpp>
#include <cctype>
#include <fstream>

#include "hex/Hex.h"

namespace tavro::engine::web {
namespace {

constexpr std::size_t kMinTokenLength = 16;
constexpr std::size_t kMaxTokenLength = 4096;
// Pages logged in at once; a new login beyond it ends the oldest.
constexpr std::size_t kMaxLogins = 64;

bool SameSecret(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp takes the same time wherever the bytes differ. It reads a.size() bytes from
  // both, so the sizes must match first.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The result is a view into s, so the text behind it must outlive it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The value of cookie name in a Cookie header ("a=1; tavro_inbox=..."), or "".
std::string_view CookieValue(std::string_view header, std::string_view name) {
  // In "a=1; tavro_inbox=k" the first round skips a=1 and the second trims the space and finds k.
  // Items without '=' are passed over, and the first match wins.
  while (!header.empty()) {
    const auto semi = header.find(';');
    const std::string_view item = Trim(header.substr(0, semi));
    const auto eq = item.find('=');
    if (eq != std::string_view::npos && Trim(item.substr(0, eq)) == name) return Trim(item.substr(eq + 1));
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return {};
}

std::string RandomKey() {
  unsigned char bytes[32];
  // The 32 bytes become 64 hex digits, which need no quoting in a cookie.
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random numbers for a login");
  std::string key;
  hex::AppendBytes(key, std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes), hex::Case::Lower);
  return key;
}

}  // namespace

std::string LoadToken(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw TokenError("cannot read the token file '" + path + "'");
  std::string line;
  std::getline(in, line);
  // Trimming also drops the carriage return of a CRLF file. An empty file gives an empty token,
  // which the length test refuses.
  const std::string_view token = Trim(line);
  if (token.size() < kMinTokenLength || token.size() > kMaxTokenLength)
    throw TokenError("the token in '" + path + "' must be " + std::to_string(kMinTokenLength) + " to " +
                     std::to_string(kMaxTokenLength) +
                     " characters on its first line; make one with: head -c 24 /dev/urandom | base64 > " + path);
  return std::string(token);
}

bool LoopbackHost(std::string_view host) {
  // The port is cut off first: "[::1]:8080" gives "::1" and "localhost:8080" gives "localhost". An
  // IPv6 address needs its brackets, as a bare "::1" would be cut at its last colon.
  std::string_view name = host;
  if (!name.empty() && name.front() == '[') {
    const auto close = name.find(']');
    if (close == std::string_view::npos) return false;
    name = name.substr(1, close - 1);
  } else if (const auto colon = name.rfind(':'); colon != std::string_view::npos) {
    name = name.substr(0, colon);
  }
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "localhost") return true;
  std::error_code ec;
  // With the error code, a name that is no address gives false instead of throwing.
  const auto address = asio::ip::make_address(lower, ec);
  return !ec && address.is_loopback();
}

Access::Verdict Access::Check(std::string_view host, std::string_view authorization, std::string_view cookie) const {
  if (!token_) return LoopbackHost(host) ? Verdict::Ok : Verdict::ForeignHost;
  constexpr std::string_view kBearer = "Bearer ";
  // A bearer token decides alone: a wrong one is refused even beside a valid cookie.
  if (authorization.substr(0, kBearer.size()) == kBearer)
    return SameSecret(Trim(authorization.substr(kBearer.size())), *token_) ? Verdict::Ok : Verdict::WrongToken;
  const std::string_view login = CookieValue(cookie, kCookie);
  if (login.empty()) return Verdict::NoToken;
  return KnownLogin(login) ? Verdict::Ok : Verdict::StaleLogin;
}

bool Access::KnownLogin(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return std::any_of(logins_.begin(), logins_.end(), [&](const std::string& k) { return SameSecret(k, key); });
}

std::optional<std::string> Access::Login(std::string_view token) {
  if (!token_ || !SameSecret(Trim(token), *token_)) return std::nullopt;
  std::string key = RandomKey();
  std::lock_guard lock(mutex_);
  // The 65th login removes the first key, and the page still holding it gets StaleLogin from
  // Check.
  if (logins_.size() >= kMaxLogins) logins_.pop_front();
  logins_.push_back(key);
  return key;
}

}  // namespace tavro::engine::web
