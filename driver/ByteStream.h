// The bytes of one link: opening the connection and reading and writing it, over plain TCP or
// over TLS on the same socket. With TLS the handshake is part of AsyncOpen (so the connect
// timeout covers it) and WriteNow takes nothing, so every write goes through the TLS engine.
#pragma once

#include <asio.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "driver/TlsContext.h"

namespace tavro::driver {

// A link's TLS: the context, and the name its server's certificate must carry.
struct TlsSetup {
  std::shared_ptr<asio::ssl::context> context;  // null: plain TCP
  std::string peerName;
  bool verify = true;
};

class ByteStream {
 public:
  using Endpoints = asio::ip::tcp::resolver::results_type;

  ByteStream(asio::io_context& io, const TlsSetup& tls) : tlsContext_(tls.context) {
    if (tls.context) {
      tls_.emplace(io, *tls.context);
      peerName_ = tls.peerName;
      verify_ = tls.verify;
    } else {
      plain_.emplace(io);
    }
  }

  bool Tls() const { return tls_.has_value(); }
  // After AsyncOpen failed in the TLS handshake: why, in words.
  const std::optional<TlsFailure>& HandshakeFailure() const { return failure_; }
  // A read error that is the server refusing the client's certificate (or its lack of one).
  std::optional<TlsFailure> ClientCertificateRefusalOf(const asio::error_code& ec) {
    return tls_ ? ClientCertificateRefusal(*tls_, ec) : std::nullopt;
  }
  // "TLSv1.3 TLS_AES_256_GCM_SHA384" once open over TLS.
  std::string TlsText() { return tls_ ? TlsSessionText(*tls_) : std::string(); }

  // The address the connection went to ("127.0.0.1", "::1"); empty when not connected.
  std::string RemoteAddress() {
    asio::error_code ec;
    const auto endpoint = Socket().remote_endpoint(ec);
    return ec ? std::string() : endpoint.address().to_string();
  }

  // Connects to the first endpoint that answers, then shakes hands; handler(error_code).
  template <class Handler>
  void AsyncOpen(const Endpoints& endpoints, Handler&& handler) {
    asio::async_connect(Socket(), endpoints,
                        [this, handler = std::forward<Handler>(handler)](const asio::error_code& ec,
                                                                         const asio::ip::tcp::endpoint&) mutable {
                          if (ec || !tls_) {
                            if (!ec) Configure();
                            handler(ec);
                            return;
                          }
                          Configure();
                          std::string problem;
                          if (!PrepareTlsStream(*tls_, peerName_, verify_, problem)) {
                            failure_ = TlsFailure{.certificate = true, .text = problem};
                            handler(asio::error::invalid_argument);
                            return;
                          }
                          tls_->async_handshake(
                              asio::ssl::stream_base::client,
                              [this, handler = std::move(handler)](const asio::error_code& error) mutable {
                                if (error && error != asio::error::operation_aborted) {
                                  failure_ = DescribeTlsFailure(*tls_, error, peerName_, verify_);
                                }
                                handler(error);
                              });
                        });
  }

  // Waits until bytes arrive and reads what is there; handler(error_code, std::string_view
  // bytes), the bytes valid during the call only. Over plain TCP nothing is held while waiting:
  // the bytes land in the reading thread's one buffer, so a thousand quiet links cost no
  // memory for reading. TLS reads into the stream's own buffer (its engine may hold bytes that
  // the socket no longer shows as readable).
  template <class Handler>
  void AsyncRead(Handler&& handler) {
    if (tls_) {
      if (!tlsInput_) tlsInput_ = std::make_unique_for_overwrite<char[]>(kReadSize);
      tls_->async_read_some(
          asio::buffer(tlsInput_.get(), kReadSize),
          [this, handler = std::forward<Handler>(handler)](const asio::error_code& ec, std::size_t n) mutable {
            handler(ec, std::string_view(tlsInput_.get(), ec ? 0 : n));
          });
      return;
    }
    plain_->async_wait(asio::ip::tcp::socket::wait_read,
                       [this, handler = std::forward<Handler>(handler)](const asio::error_code& ec) mutable {
                         if (ec) {
                           handler(ec, std::string_view());
                           return;
                         }
                         char* buffer = ThreadReadBuffer();
                         asio::error_code error;
                         const std::size_t n = plain_->read_some(asio::buffer(buffer, kReadSize), error);
                         if (error == asio::error::would_block || error == asio::error::try_again) {
                           AsyncRead(std::move(handler));  // woken for nothing
                           return;
                         }
                         handler(error, std::string_view(buffer, error ? 0 : n));
                       });
  }

  // Writes all of buffer; handler(error_code, bytes written).
  template <class Handler>
  void AsyncWrite(asio::const_buffer buffer, Handler&& handler) {
    if (tls_) {
      asio::async_write(*tls_, buffer, std::forward<Handler>(handler));
    } else {
      asio::async_write(*plain_, buffer, std::forward<Handler>(handler));
    }
  }

  // Writes what the stream takes at once, without waiting; 0 with an error when it takes nothing.
  std::size_t WriteNow(asio::const_buffer buffer, asio::error_code& ec) {
    if (tls_) {
      ec = asio::error::would_block;
      return 0;
    }
    return plain_->write_some(buffer, ec);
  }

  // Closes the socket without a TLS close_notify: the SMPP unbind has ended the session already,
  // or the link is being dropped.
  void Close() {
    asio::error_code ignored;
    Socket().close(ignored);
  }

 private:
  // One read takes at most this much: 64 KiB hold some hundreds of PDUs.
  static constexpr std::size_t kReadSize = 64 * 1024;
  // The buffer plain reads of this thread land in; made on its first read.
  static char* ThreadReadBuffer() {
    thread_local std::unique_ptr<char[]> buffer;
    if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(kReadSize);
    return buffer.get();
  }

  asio::ip::tcp::socket& Socket() { return tls_ ? tls_->next_layer() : *plain_; }

  void Configure() {
    asio::error_code ignored;
    Socket().set_option(asio::ip::tcp::no_delay(true), ignored);
    Socket().non_blocking(true, ignored);  // for WriteNow
  }

  std::shared_ptr<asio::ssl::context> tlsContext_;  // outlives the stream that uses it
  std::optional<asio::ip::tcp::socket> plain_;
  std::optional<TlsStream> tls_;
  std::string peerName_;
  bool verify_ = true;
  std::optional<TlsFailure> failure_;
  std::unique_ptr<char[]> tlsInput_;
};

}  // namespace tavro::driver
