// The bytes of one link: opening the connection and reading and writing it. Plain TCP today;
// a TLS stream over the same socket fits behind these five calls (its handshake is part of
// AsyncOpen, and WriteNow may then take nothing), so the link above never changes for it.
#pragma once

#include <asio.hpp>
#include <cstddef>
#include <utility>

namespace tavro::driver {

class ByteStream {
 public:
  using Endpoints = asio::ip::tcp::resolver::results_type;

  explicit ByteStream(asio::io_context& io) : socket_(io) {}

  // Connects to the first endpoint that answers; handler(error_code).
  template <class Handler>
  void AsyncOpen(const Endpoints& endpoints, Handler&& handler) {
    asio::async_connect(socket_, endpoints,
                        [this, handler = std::forward<Handler>(handler)](const asio::error_code& ec,
                                                                         const asio::ip::tcp::endpoint&) mutable {
                          if (!ec) Configure();
                          handler(ec);
                        });
  }

  // handler(error_code, bytes read).
  template <class Handler>
  void AsyncReadSome(asio::mutable_buffer buffer, Handler&& handler) {
    socket_.async_read_some(buffer, std::forward<Handler>(handler));
  }

  // Writes all of buffer; handler(error_code, bytes written).
  template <class Handler>
  void AsyncWrite(asio::const_buffer buffer, Handler&& handler) {
    asio::async_write(socket_, buffer, std::forward<Handler>(handler));
  }

  // Writes what the stream takes at once, without waiting; 0 with an error when it takes nothing.
  std::size_t WriteNow(asio::const_buffer buffer, asio::error_code& ec) { return socket_.write_some(buffer, ec); }

  void Close() {
    asio::error_code ignored;
    socket_.close(ignored);
  }

 private:
  void Configure() {
    asio::error_code ignored;
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    socket_.non_blocking(true, ignored);  // for WriteNow
  }

  asio::ip::tcp::socket socket_;
};

}  // namespace tavro::driver
