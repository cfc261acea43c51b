#include "engine/Server.h"

#include <memory>

#include "engine/Session.h"

namespace tavro::engine {

Server::Server(asio::io_context& io, const asio::ip::tcp::endpoint& endpoint, Router& router, asio::ssl::context* tls,
               const Options& options, EventLog& log, Stats& stats)
    : acceptor_(io), router_(router), tls_(tls), options_(options), log_(log), stats_(stats) {
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(asio::socket_base::max_listen_connections);
}

void Server::Start() { Accept(); }

void Server::Stop() {
  stopped_ = true;
  std::error_code ignored;
  acceptor_.close(ignored);
}

void Server::Accept() {
  acceptor_.async_accept([this](const std::error_code& ec, asio::ip::tcp::socket socket) {
    if (stopped_) return;
    if (!ec) {
      ByteStream stream = tls_ ? ByteStream(std::move(socket), *tls_) : ByteStream(std::move(socket));
      auto session = std::make_shared<Session>(std::move(stream), router_, options_, log_, stats_);
      session->Start(router_.Join(session));
    } else if (ec != asio::error::operation_aborted) {
      // Out of descriptors and the like: say so and keep accepting.
      log_.Event("accept failed: " + ec.message());
    }
    Accept();
  });
}

}  // namespace tavro::engine
