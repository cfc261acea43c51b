#include "tests/engine/RawClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "tavro/DefaultPassword.h"

namespace tavro::test {

using Clock = std::chrono::steady_clock;

RawClient::RawClient(std::uint16_t port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const std::string error = std::string("connect 127.0.0.1:") + std::to_string(port) + ": " + std::strerror(errno);
    close(fd_);
    throw std::runtime_error(error);
  }
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

RawClient::~RawClient() {
  if (fd_ >= 0) close(fd_);
}

void RawClient::SendBytes(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the engine closed: the test sees it on the next read
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void RawClient::Send(const smpp::Pdu& pdu) { SendBytes(smpp::Encode(pdu)); }

bool RawClient::ReadSome(Clock::time_point deadline) {
  if (closed_ || broken_) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  const int r = poll(&p, 1, static_cast<int>(left));
  if (r <= 0) return false;
  char buf[65536];
  const ssize_t n = recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  decoder_.Feed(buf, static_cast<std::size_t>(n));
  for (;;) {
    smpp::Pdu pdu;
    smpp::DecodeError error;
    const auto status = decoder_.Next(pdu, error);
    if (status == smpp::DecodeStatus::NeedMore) break;
    if (status == smpp::DecodeStatus::BadLength) {
      broken_ = true;
      break;
    }
    if (status == smpp::DecodeStatus::BadBody) {
      // Keep the header so a test can see what came.
      pdu = smpp::Pdu{error.command_id, error.command_status, error.sequence_number, smpp::Empty{}};
    }
    if (autoAnswer_ && pdu.command_id == smpp::cmd::DeliverSm)
      Send(smpp::Pdu{smpp::cmd::DeliverSmResp, smpp::status::ROK, pdu.sequence_number, smpp::SmResp{}});
    kept_.push_back(std::move(pdu));
  }
  return true;
}

std::optional<smpp::Pdu> RawClient::Next(const std::function<bool(const smpp::Pdu&)>& match,
                                         std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::size_t scanned = 0;
  for (;;) {
    for (; scanned < kept_.size(); ++scanned) {
      if (match(kept_[scanned])) {
        smpp::Pdu pdu = std::move(kept_[scanned]);
        kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(scanned));
        return pdu;
      }
    }
    if (!ReadSome(deadline)) {
      if (closed_ || broken_ || Clock::now() >= deadline) {
        // A last look at what the final read brought.
        for (; scanned < kept_.size(); ++scanned)
          if (match(kept_[scanned])) {
            smpp::Pdu pdu = std::move(kept_[scanned]);
            kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(scanned));
            return pdu;
          }
        return std::nullopt;
      }
    }
  }
}

std::optional<smpp::Pdu> RawClient::ResponseTo(std::uint32_t seq, std::chrono::milliseconds timeout) {
  return Next(
      [seq](const smpp::Pdu& p) { return p.sequence_number == seq && (p.command_id & smpp::cmd::RespBit); }, timeout);
}

std::optional<smpp::ShortMessage> RawClient::NextDeliver(std::chrono::milliseconds timeout) {
  auto pdu = Next([](const smpp::Pdu& p) { return p.command_id == smpp::cmd::DeliverSm; }, timeout);
  if (!pdu) return std::nullopt;
  if (auto* sm = std::get_if<smpp::ShortMessage>(&pdu->body)) return *sm;
  return std::nullopt;
}

std::optional<smpp::Pdu> RawClient::Request(smpp::Pdu pdu, std::chrono::milliseconds timeout) {
  pdu.sequence_number = NextSeq();
  Send(pdu);
  return ResponseTo(pdu.sequence_number, timeout);
}

std::optional<std::uint32_t> RawClient::Bind(std::uint32_t bindCommand, const std::string& systemId,
                                             const std::string& password) {
  smpp::Bind bind;
  bind.system_id = systemId;
  bind.password = password;
  const auto resp = Request(smpp::MakeBind(bindCommand, 0, bind));
  if (!resp) return std::nullopt;
  return resp->command_status;
}

std::optional<smpp::Pdu> RawClient::Submit(const smpp::ShortMessage& sm, std::chrono::milliseconds timeout) {
  return Request(smpp::Pdu{smpp::cmd::SubmitSm, 0, 0, sm}, timeout);
}

bool RawClient::WaitClosed(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!closed_ && Clock::now() < deadline) {
    if (broken_) {
      // Nothing more can be decoded; drain until EOF.
      pollfd p{fd_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (poll(&p, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0) break;
      char buf[4096];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) closed_ = true;
      continue;
    }
    ReadSome(deadline);
  }
  return closed_;
}

std::unique_ptr<RawClient> BoundClient(std::uint16_t port, const std::string& systemId, const std::string& password,
                                       std::uint32_t bindCommand) {
  auto client = std::make_unique<RawClient>(port);
  const auto status = client->Bind(bindCommand, systemId, password.empty() ? kDefaultPassword : password);
  if (status != smpp::status::ROK)
    throw std::runtime_error("bind as " + systemId + " failed: " +
                             (status ? smpp::StatusText(*status) : std::string("no answer")));
  return client;
}

smpp::ShortMessage TextMessage(const std::string& destination, const std::string& text, std::uint8_t registeredDelivery) {
  smpp::ShortMessage sm;
  const auto src = smpp::ToWireAddress("+4915550001");
  sm.source_addr_ton = src.ton;
  sm.source_addr_npi = src.npi;
  sm.source_addr = src.digits;
  const auto dst = smpp::ToWireAddress(destination);
  sm.dest_addr_ton = dst.ton;
  sm.dest_addr_npi = dst.npi;
  sm.destination_addr = dst.digits;
  sm.registered_delivery = registeredDelivery;
  sm.data_coding = smpp::coding::SmscDefault;
  sm.short_message = text;
  return sm;
}

}  // namespace tavro::test
