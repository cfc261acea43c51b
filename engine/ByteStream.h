// A session's connection: plain TCP, or TLS over it when the listener has a certificate.
// Session reads, writes and closes through this and does not care which one it is.
#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/write.hpp>
#include <optional>
#include <string>
#include <utility>

namespace tavro::engine {

class ByteStream {
 public:
  explicit ByteStream(asio::ip::tcp::socket socket) : plain_(std::move(socket)) {}
  ByteStream(asio::ip::tcp::socket socket, asio::ssl::context& tls) : plain_(socket.get_executor()) {
    tls_.emplace(std::move(socket), tls);
  }

  bool Tls() const { return tls_.has_value(); }
  asio::ip::tcp::socket& Socket() { return tls_ ? tls_->next_layer() : plain_; }

  // The server's side of the TLS handshake. Only for Tls().
  template <typename Handler>
  void AsyncHandshake(Handler&& handler) {
    tls_->async_handshake(asio::ssl::stream_base::server, std::forward<Handler>(handler));
  }

  template <typename Buffers, typename Handler>
  void AsyncReadSome(const Buffers& buffers, Handler&& handler) {
    if (tls_) tls_->async_read_some(buffers, std::forward<Handler>(handler));
    else plain_.async_read_some(buffers, std::forward<Handler>(handler));
  }

  template <typename Buffers, typename Handler>
  void AsyncWrite(const Buffers& buffers, Handler&& handler) {
    if (tls_) asio::async_write(*tls_, buffers, std::forward<Handler>(handler));
    else asio::async_write(plain_, buffers, std::forward<Handler>(handler));
  }

  // Sends close_notify and waits for the peer's, or for its close. Only for Tls().
  template <typename Handler>
  void AsyncShutdown(Handler&& handler) {
    tls_->async_shutdown(std::forward<Handler>(handler));
  }

  // OpenSSL's connection; null for plain TCP.
  SSL* TlsHandle() { return tls_ ? tls_->native_handle() : nullptr; }

  // "TLSv1.3 TLS_AES_256_GCM_SHA384" once the handshake is done.
  std::string TlsDescription() {
    if (!tls_) return {};
    SSL* ssl = tls_->native_handle();
    return std::string(SSL_get_version(ssl)) + " " + SSL_CIPHER_get_name(SSL_get_current_cipher(ssl));
  }

  void Close() {
    std::error_code ignored;
    Socket().shutdown(asio::socket_base::shutdown_both, ignored);
    Socket().close(ignored);
  }

 private:
  asio::ip::tcp::socket plain_;  // unused (closed) when tls_ holds the socket
  std::optional<asio::ssl::stream<asio::ip::tcp::socket>> tls_;
};

}  // namespace tavro::engine
