// One request as the connection that carries it sees it: who sent it, and what a route decided
// about how its answer leaves beyond the answer itself (held back for a while after a wrong
// token). Set on the thread that handles the request, for as long as it does.
#pragma once

#include <asio/ip/address.hpp>
#include <chrono>

namespace tavro::engine::web {

struct Exchange {
  asio::ip::address peer;
  // The answer leaves this much later, and the connection closes after it; 0: at once.
  std::chrono::milliseconds holdBack{0};
};

// The request this thread handles now, or nullptr.
Exchange* CurrentExchange();

class ExchangeScope {
 public:
  explicit ExchangeScope(Exchange& exchange);
  ~ExchangeScope();
  ExchangeScope(const ExchangeScope&) = delete;
  ExchangeScope& operator=(const ExchangeScope&) = delete;

 private:
  Exchange* outer_;
};

}  // namespace tavro::engine::web
