/*
 * Assembles the engine from its parts and drives their start, stop and closing summary.
 * Construction already creates the listener, but connections are accepted only from Start on.
 */
#include "engine/Engine.h"

#include "engine/Tls.h"

namespace tavro::engine {

// The initialisers after the first read options_, since options has been moved from; this relies
// on options_ being declared before log_ and router_.
Engine::Engine(asio::io_context& io, Options options, Accounts accounts, std::ostream& out, Clock& clock)
    : options_(std::move(options)),
      accounts_(std::move(accounts)),
      log_(out,
           options_.quiet     ? EventLog::Level::Quiet
           : options_.verbose ? EventLog::Level::Verbose
                              : EventLog::Level::Normal,
           clock),
      router_(io, options_, accounts_, log_, stats_, clock) {
  if (options_.tlsCert && options_.tlsKey)
    tls_ = MakeServerTlsContext(*options_.tlsCert, *options_.tlsKey, options_.tlsClientCa);
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(options_.listenAddress), options_.listenPort);
  server_ = std::make_unique<Server>(io, endpoint, router_, tls_.get(), options_, log_, stats_, clock);
}

void Engine::Start() {
  const auto endpoint = LocalEndpoint();
  const auto address = endpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  log_.Always("listening on " + host + ":" + std::to_string(endpoint.port()));
  if (tls_) log_.Always("TLS 1.2 or later, certificate " + CertificateSummary(*tls_));
  if (tls_ && options_.tlsClientCa)
    log_.Always("TLS clients must show a certificate signed by " + ClientCaSummary(*tls_));
  // The router is started before the server begins to accept connections for it.
  router_.Start();
  server_->Start();
}

void Engine::Shutdown() {
  // Accepting ends first, so no new session arrives while the router shuts down.
  server_->Stop();
  router_.Shutdown();
}

void Engine::PrintSummary() {
  // Passing true prints the counts of unfinished intervals too, ahead of the totals.
  log_.FlushRepeats(true);
  log_.Always(SummaryLine(stats_));
}

}  // namespace tavro::engine
