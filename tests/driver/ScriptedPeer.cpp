/*
 * Plays the server end of an SMPP link on loopback sockets, in the thread of the test that calls
 * it. The listener lasts as long as the object, which holds at most one connection at a time;
 * conn_ is -1 without one. Received bytes go through Fill into decoder_, from which Read takes
 * whole PDUs, and ReadCommand and Marker loop over Read. These loops turn their timeout into one
 * deadline, so many small reads do not add up to a longer wait.
 */
#include "ScriptedPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace tavro::test {
namespace {

using Clock = std::chrono::steady_clock;

// Never below 0, because poll takes a negative timeout as no limit. With 5000 ms given and 1200
// spent it returns 3800.
int Remaining(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

ScriptedPeer::ScriptedPeer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  // The destructor does not run when a constructor throws, hence the close by hand. Once listen
  // has succeeded, a client can connect before Accept is called.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 8) != 0) {
    ::close(listener_);
    throw std::runtime_error("bind/listen on 127.0.0.1 failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

ScriptedPeer::~ScriptedPeer() {
  CloseConnection();
  if (listener_ >= 0) ::close(listener_);
}

bool ScriptedPeer::Accept(Millis timeout) {
  CloseConnection();
  pollfd p{listener_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  conn_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  // Bytes left from the last connection, such as half a PDU, must not run into the new stream.
  decoder_ = smpp::Decoder();
  if (conn_ < 0) return false;
  // Each scripted PDU goes out at once, in the order the test sends them.
  const int one = 1;
  ::setsockopt(conn_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return true;
}

// The decoder moves with the descriptor, as it may hold bytes received but not yet read as PDUs.
void ScriptedPeer::HandOver(ScriptedPeer& other) {
  other.CloseConnection();
  other.conn_ = conn_;
  other.decoder_ = std::move(decoder_);
  other.lastBind_ = lastBind_;
  conn_ = -1;
  decoder_ = smpp::Decoder();
}

// The timeout counts for the accept and again for the read, so the default can take 10 seconds. A
// refusing status returns true too.
bool ScriptedPeer::AcceptAndBind(std::uint32_t status, const std::string& systemId, Millis timeout) {
  if (!Accept(timeout)) return false;
  auto bind = Read(timeout);
  if (!bind || bind->command_id != smpp::cmd::BindTransceiver) return false;
  if (const auto* b = std::get_if<smpp::Bind>(&bind->body)) lastBind_ = *b;
  smpp::Pdu resp = smpp::MakeResponse(*bind, status);
  if (auto* body = std::get_if<smpp::BindResp>(&resp.body)) body->system_id = systemId;
  Send(resp);
  return true;
}

bool ScriptedPeer::Fill(Millis timeout) {
  if (conn_ < 0) return false;
  pollfd p{conn_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char buf[65536];
  const ssize_t n = ::recv(conn_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  decoder_.Feed(buf, static_cast<std::size_t>(n));
  return true;
}

std::optional<smpp::Pdu> ScriptedPeer::Read(Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    smpp::Pdu pdu;
    smpp::DecodeError error;
    // Asked before the socket, since one receive may have brought several PDUs.
    const auto status = decoder_.Next(pdu, error);
    if (status == smpp::DecodeStatus::Ok) return pdu;
    if (status != smpp::DecodeStatus::NeedMore) return std::nullopt;
    if (!Fill(Millis(Remaining(deadline)))) return std::nullopt;
  }
}

// PDUs of other commands are dropped. When commandId is enquire_link itself, it is returned
// unanswered.
std::optional<smpp::Pdu> ScriptedPeer::ReadCommand(std::uint32_t commandId, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  while (auto pdu = Read(Millis(Remaining(deadline)))) {
    if (pdu->command_id == commandId) return pdu;
    if (pdu->command_id == smpp::cmd::EnquireLink) Send(smpp::MakeResponse(*pdu, smpp::status::ROK));
  }
  return std::nullopt;
}

std::optional<std::vector<smpp::Pdu>> ScriptedPeer::Marker(Millis timeout) {
  // The first marker is 0x7fff0001. A new number each time keeps a late answer to an earlier
  // marker from ending this wait.
  const std::uint32_t seq = ++lastMarker_;
  Send(smpp::Pdu{smpp::cmd::EnquireLink, 0, seq, smpp::Empty{}});
  std::vector<smpp::Pdu> before;
  const auto deadline = Clock::now() + timeout;
  while (auto pdu = Read(Millis(Remaining(deadline)))) {
    if (pdu->command_id == smpp::cmd::EnquireLinkResp && pdu->sequence_number == seq) return before;
    if (pdu->command_id == smpp::cmd::EnquireLink) {
      Send(smpp::MakeResponse(*pdu, smpp::status::ROK));
      continue;
    }
    before.push_back(std::move(*pdu));
  }
  return std::nullopt;
}

void ScriptedPeer::Send(const smpp::Pdu& pdu) { SendRaw(smpp::Encode(pdu)); }

void ScriptedPeer::SendRaw(const std::string& bytes) {
  if (conn_ < 0) return;
  std::size_t off = 0;
  while (off < bytes.size()) {
    // send may take only part of the bytes. MSG_NOSIGNAL makes a write to a closed connection fail
    // instead of raising SIGPIPE, which would end the test process.
    const ssize_t n = ::send(conn_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

void ScriptedPeer::CloseConnection() {
  if (conn_ >= 0) ::close(conn_);
  conn_ = -1;
}

void ScriptedPeer::ResetConnection() {
  if (conn_ < 0) return;
  const linger abortive{1, 0};
  ::setsockopt(conn_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  CloseConnection();
}

// Reads past decoder_, so these bytes never come out of Read. A reset counts as closed, as does
// having no connection.
bool ScriptedPeer::WaitForClose(Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  while (conn_ >= 0) {
    pollfd p{conn_, POLLIN, 0};
    if (::poll(&p, 1, Remaining(deadline)) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::recv(conn_, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
  }
  return true;
}

}  // namespace tavro::test
