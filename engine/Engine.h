// The whole engine on one io_context: accounts, router, listener and the counters. main() runs
// it as a program; tests and benchmarks may run it in-process on a thread of their own.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <memory>
#include <ostream>

#include "engine/Accounts.h"
#include "engine/EventLog.h"
#include "engine/Options.h"
#include "engine/Router.h"
#include "engine/Server.h"
#include "engine/Stats.h"

namespace tavro::engine {

class Engine {
 public:
  // Listens at once; throws std::system_error when it cannot, TlsError when the TLS certificate
  // or key cannot be used.
  Engine(asio::io_context& io, Options options, Accounts accounts, std::ostream& out);

  asio::ip::tcp::endpoint LocalEndpoint() const { return server_->LocalEndpoint(); }
  // Prints "listening on ADDR:PORT" and starts accepting.
  void Start();
  // Stops accepting, closes every session and cancels the timers, so io.run() returns.
  // Call it on the io_context's thread (asio::post it from elsewhere).
  void Shutdown();

  const Stats& Totals() const { return stats_; }
  void PrintSummary();

 private:
  Options options_;
  Accounts accounts_;
  EventLog log_;
  Stats stats_;
  Router router_;
  std::unique_ptr<asio::ssl::context> tls_;  // null: plain TCP
  std::unique_ptr<Server> server_;
};

}  // namespace tavro::engine
