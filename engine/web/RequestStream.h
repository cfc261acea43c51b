// What cpp-httplib reads a request from and writes its answer to: the request's bytes, read whole
// beforehand by the connection thread, and the connection's socket. Every write must be taken by
// the client within the write timeout, or the answer is given up, so a client that stops reading
// holds a thread for that long at the most. An answer to be held back is kept here instead,
// for the connection thread to send later.
#pragma once

#include <httplib.h>

#include <asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "engine/web/Exchange.h"

namespace tavro::engine::web {

class RequestStream : public httplib::Stream {
 public:
  // continueSent: the connection thread has already told the client "100 Continue".
  RequestStream(int fd, std::string_view request, const asio::ip::address& peer, std::uint16_t peerPort,
                std::chrono::milliseconds writeTimeout, bool continueSent, const Exchange& exchange);

  bool is_readable() const override { return true; }
  bool is_writable() const override;
  // The request's bytes, then 0 as at the end of a stream.
  ssize_t read(char* ptr, std::size_t size) override;
  ssize_t write(const char* ptr, std::size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return fd_; }

  // A write failed or timed out: the connection cannot carry another answer.
  bool Failed() const { return failed_; }
  // The answer, when the exchange held it back; empties it.
  std::string TakeHeld() { return std::move(held_); }

  static constexpr std::size_t kMaxHeld = 64 * 1024;

 private:
  const int fd_;
  const std::string_view request_;
  std::size_t read_ = 0;
  const asio::ip::address peer_;
  const std::uint16_t peerPort_;
  const std::chrono::milliseconds writeTimeout_;
  bool continueSent_;
  const Exchange& exchange_;
  bool failed_ = false;
  std::string held_;
};

}  // namespace tavro::engine::web
