// The whole engine on one io_context: accounts, router, listener and the counters. main() runs
// it as a program; tests and benchmarks may run it in-process on a thread of their own.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <memory>
#include <ostream>
#include <vector>

#include "engine/Accounts.h"
#include "engine/Clock.h"
#include "engine/EventLog.h"
#include "engine/Observer.h"
#include "engine/Options.h"
#include "engine/Router.h"
#include "engine/Server.h"
#include "engine/Stats.h"

namespace tavro::engine {

class Engine {
 public:
  // Listens at once; throws std::system_error when it cannot, TlsError when the TLS certificate
  // or key cannot be used. Every timeout and delay is read from clock (tests pass one they move).
  Engine(asio::io_context& io, Options options, Accounts accounts, std::ostream& out, Clock& clock = SystemClock());

  asio::ip::tcp::endpoint LocalEndpoint() const { return server_->LocalEndpoint(); }
  // Prints "listening on ADDR:PORT" and starts accepting.
  void Start();
  // Stops accepting, closes every session and cancels the timers, so io.run() returns.
  // Call it on the io_context's thread (asio::post it from elsewhere).
  void Shutdown();

  const Stats& Totals() const { return stats_; }
  void PrintSummary();

  // Run-time controls for the web inbox (RuntimeControl.cpp). Call them on the io_context's
  // thread; only AccountList() may be read from any thread, since the accounts never change.
  void SetObserver(EngineObserver* observer) { router_.SetObserver(observer); }
  const Accounts& AccountList() const { return accounts_; }
  const FaultOptions& Faults() const { return options_.faults; }
  // Throttling and the every-Nth counters apply from the next submit on. stopAnsweringAfter 0
  // silences every session at once (clearing it lets them answer again); dropAfter 0 closes
  // every link at once and each new one as it comes.
  void SetFaults(const FaultOptions& faults);
  std::vector<SessionInfo> Sessions() const { return router_.Sessions(); }
  Router::InjectResult Inject(std::size_t account, std::vector<Delivery> deliveries, std::uint64_t& session) {
    return router_.Inject(account, std::move(deliveries), session);
  }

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
