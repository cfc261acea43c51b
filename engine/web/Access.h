// Who may use the inbox. Without a token (the default, on the loopback only) a request must name
// the loopback in its Host header, so that a web site cannot reach the inbox through a name of
// its own that points at 127.0.0.1. With a token, every API request must carry it: as
// "Authorization: Bearer TOKEN", or in the cookie that POST /api/login sets for the page.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavro::engine::web {

// A token file that cannot be used; what() says why and what to do.
class TokenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The token: the file's first line without surrounding blanks, at least 16 characters.
std::string LoadToken(const std::string& path);

class Access {
 public:
  static constexpr const char* kCookie = "tavro_inbox";

  explicit Access(std::optional<std::string> token) : token_(std::move(token)) {}

  bool TokenRequired() const { return token_.has_value(); }

  // StaleLogin: a login cookie this engine never gave out (one of before its restart, say).
  enum class Verdict { Ok, ForeignHost, NoToken, WrongToken, StaleLogin };
  // host, authorization and cookie are the request's headers of those names ("" when absent).
  Verdict Check(std::string_view host, std::string_view authorization, std::string_view cookie) const;
  // A login with the token: the new cookie's value, or nullopt when the token is wrong.
  std::optional<std::string> Login(std::string_view token);

 private:
  bool KnownLogin(std::string_view key) const;

  const std::optional<std::string> token_;
  mutable std::mutex mutex_;
  std::deque<std::string> logins_;  // newest last; the oldest go beyond kMaxLogins
};

// Whether the Host header names the loopback: localhost, 127.x.x.x or [::1], any port.
bool LoopbackHost(std::string_view host);

}  // namespace tavro::engine::web
