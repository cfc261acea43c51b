// The web inbox's command line: off unless --web is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tavro::engine {

struct WebOptions {
  bool enabled = false;
  std::string address = "127.0.0.1";
  std::uint16_t port = 9335;
  // Elsewhere than the loopback only with this and a token.
  bool allowRemote = false;
  std::optional<std::string> tokenFile;
  // Messages the inbox keeps; beyond it the oldest go.
  std::size_t maxMessages = 10000;
};

}  // namespace tavro::engine
