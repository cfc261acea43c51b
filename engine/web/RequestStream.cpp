#include "engine/web/RequestStream.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/web/SocketAddress.h"

namespace tavro::engine::web {
namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Waits until fd takes more, or until the deadline; false on timeout or a closed connection.
bool WaitWritable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    const int n = poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
  }
}

}  // namespace

RequestStream::RequestStream(int fd, std::string_view request, const asio::ip::address& peer, std::uint16_t peerPort,
                             std::chrono::milliseconds writeTimeout, bool continueSent, const Exchange& exchange)
    : fd_(fd),
      request_(request),
      peer_(peer),
      peerPort_(peerPort),
      writeTimeout_(writeTimeout),
      continueSent_(continueSent),
      exchange_(exchange) {}

bool RequestStream::is_writable() const {
  if (failed_) return false;
  if (exchange_.holdBack.count() > 0) return true;
  return WaitWritable(fd_, std::chrono::steady_clock::now() + writeTimeout_);
}

ssize_t RequestStream::read(char* ptr, std::size_t size) {
  const std::size_t n = std::min(size, request_.size() - read_);
  std::memcpy(ptr, request_.data() + read_, n);
  read_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t RequestStream::write(const char* ptr, std::size_t size) {
  if (failed_) return -1;
  const std::string_view bytes(ptr, size);
  // cpp-httplib answers "Expect: 100-continue" itself, once the body is here; the client has
  // had that answer already, when it mattered.
  if (continueSent_ && bytes == kContinue) {
    continueSent_ = false;
    return static_cast<ssize_t>(size);
  }
  if (exchange_.holdBack.count() > 0) {
    if (held_.size() + size > kMaxHeld) {
      failed_ = true;
      return -1;
    }
    held_.append(bytes);
    return static_cast<ssize_t>(size);
  }
  const auto deadline = std::chrono::steady_clock::now() + writeTimeout_;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = send(fd_, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitWritable(fd_, deadline)) {
        failed_ = true;
        return -1;
      }
    } else {
      failed_ = true;
      return -1;
    }
  }
  return static_cast<ssize_t>(size);
}

void RequestStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  ip = peer_.to_string();
  port = peerPort_;
}

void RequestStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  ip.clear();
  port = 0;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return;
  std::uint16_t local = 0;
  ip = AddressOf(addr, local).to_string();
  port = local;
}

}  // namespace tavro::engine::web
