#include "engine/Server.h"

#include <memory>

#include "engine/Session.h"

namespace tavro::engine {
namespace {
constexpr std::chrono::milliseconds kAcceptPause{100};
}  // namespace

Server::Server(asio::io_context& io, const asio::ip::tcp::endpoint& endpoint, Router& router, asio::ssl::context* tls,
               const Options& options, EventLog& log, Stats& stats, Clock& clock)
    : acceptor_(io),
      pause_(io.get_executor(), clock),
      router_(router),
      tls_(tls),
      options_(options),
      log_(log),
      stats_(stats),
      clock_(clock) {
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(asio::socket_base::max_listen_connections);
}

void Server::Start() { Accept(); }

void Server::Stop() {
  stopped_ = true;
  pause_.Cancel();
  std::error_code ignored;
  acceptor_.close(ignored);
}

void Server::Accept() {
  acceptor_.async_accept([this](const std::error_code& ec, asio::ip::tcp::socket socket) {
    if (stopped_) return;
    if (!ec) {
      ByteStream stream = tls_ ? ByteStream(std::move(socket), *tls_) : ByteStream(std::move(socket));
      auto session = std::make_shared<Session>(std::move(stream), router_, options_, log_, stats_, clock_);
      session->Start(router_.Join(session));
    } else if (ec == asio::error::operation_aborted) {
      return;
    } else if (ec != asio::error::connection_aborted) {
      OnAcceptFailed(ec);
      return;
    }
    Accept();
  });
}

void Server::OnAcceptFailed(const std::error_code& ec) {
  // Out of descriptors (EMFILE, ENFILE) or memory: the connection waits in the kernel's queue and
  // accept would fail again at once. Wait a moment instead of spinning; the sessions already
  // open go on meanwhile, and one of them closing makes room.
  log_.Repeated(Repeat::AcceptFailed, "accept failed: " + ec.message() + "; not accepting for " +
                                          std::to_string(kAcceptPause.count()) + " ms, open sessions go on");
  pause_.ExpiresAfter(kAcceptPause);
  pause_.AsyncWait([this](const std::error_code& error) {
    if (!error && !stopped_) Accept();
  });
}

}  // namespace tavro::engine
