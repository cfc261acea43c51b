// The listening socket: accepts connections and hands each to a new Session.
#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>

#include "engine/Clock.h"
#include "engine/EventLog.h"
#include "engine/Options.h"
#include "engine/Router.h"
#include "engine/Stats.h"
#include "engine/Timer.h"

namespace tavro::engine {

class Server {
 public:
  // Binds and listens at once (SO_REUSEADDR, so a restart can take the same port);
  // throws std::system_error when it cannot. tls: null for plain TCP.
  Server(asio::io_context& io, const asio::ip::tcp::endpoint& endpoint, Router& router, asio::ssl::context* tls,
         const Options& options, EventLog& log, Stats& stats, Clock& clock);

  asio::ip::tcp::endpoint LocalEndpoint() const { return acceptor_.local_endpoint(); }
  void Start();
  void Stop();

 private:
  void Accept();
  void OnAcceptFailed(const std::error_code& ec);

  asio::ip::tcp::acceptor acceptor_;
  Timer pause_;  // after a failed accept
  Router& router_;
  asio::ssl::context* tls_;
  const Options& options_;
  EventLog& log_;
  Stats& stats_;
  Clock& clock_;
  bool stopped_ = false;
};

}  // namespace tavro::engine
