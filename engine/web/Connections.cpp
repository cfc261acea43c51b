#include "engine/web/Connections.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/web/Exchange.h"
#include "engine/web/MessageJson.h"
#include "engine/web/RequestStream.h"
#include "engine/web/SocketAddress.h"

namespace tavro::engine::web {
namespace {

// What a connection refused and closed may still send is read and dropped for this long, so that
// the refusal is not lost to a reset while the client is still sending.
constexpr auto kDrainFor = std::chrono::seconds(1);
constexpr std::size_t kMaxDrained = 1024 * 1024;
// The kernel's buffer for each answer: enough for any page at the loopback's speed, and a client
// that stops reading blocks its answer (and is given up on) rather than fill the machine's memory.
constexpr int kSendBuffer = 256 * 1024;
constexpr std::size_t kReadChunk = 16 * 1024;

const char* ReasonPhrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Service Unavailable";
  }
}

std::string ErrorAnswer(int status, const std::string& reason) {
  const std::string body = Dump({{"error", reason}});
  return "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) +
         "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n" +
         (status == 503 ? "Retry-After: 1\r\n" : "") + "\r\n" + body;
}

std::string Seconds(std::chrono::milliseconds ms) {
  return ms.count() % 1000 == 0 ? std::to_string(ms.count() / 1000) + " s" : std::to_string(ms.count()) + " ms";
}

}  // namespace

struct Connections::Connection {
  int fd = -1;
  asio::ip::address peer;
  std::uint16_t peerPort = 0;
  State state = State::Reading;
  std::uint32_t watched = 0;  // the epoll events asked for; 0: not in the epoll set
  Clock::TimePoint since;     // when it began to wait for a request, or to send what it sends
  Clock::TimePoint deadline;  // Holding, Writing, Draining
  std::string in;             // read, not yet handled: the request at its start
  bool anyByte = false;       // of the request it waits for
  bool continueSent = false;
  std::size_t frameLength = 0;
  std::size_t needed = 0;  // the head is here: the request's whole length
  std::size_t requests = 0;
  std::string out;  // Writing: what is left to send, from outSent
  std::size_t outSent = 0;
  std::size_t drained = 0;
  // Set by the worker.
  bool keep = false;
  std::string held;
  std::chrono::milliseconds holdBack{0};
};

Connections::Connections(Clock& clock, const ConnectionLimits& limits, Handler handler)
    : clock_(clock), limits_(limits), handler_(std::move(handler)) {}

Connections::~Connections() {
  Stop();
  if (listen_ >= 0) close(listen_);
}

std::variant<std::uint16_t, std::string> Connections::Listen(const std::string& address, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int e = getaddrinfo(address.c_str(), service.c_str(), &hints, &found); e != 0) return gai_strerror(e);
  std::string error = "no address";
  for (const addrinfo* a = found; a; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      error = std::strerror(errno);
      continue;
    }
    // Only SO_REUSEADDR, as the SMPP listener has: a restart gets the port at once, and a second
    // engine cannot take it unnoticed.
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0) {
      error = std::strerror(errno);
      close(fd);
      continue;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    std::uint16_t boundPort = 0;
    AddressOf(bound, boundPort);
    freeaddrinfo(found);
    listen_ = fd;
    return boundPort;
  }
  freeaddrinfo(found);
  return error;
}

void Connections::Start() {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.fd = listen_;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, listen_, &e);
  e.data.fd = wake_;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &e);
  clockSubscription_ = clock_.Subscribe([this] { Wake(); });
  started_ = true;
  loop_ = std::thread([this] { Loop(); });
  for (std::size_t i = 0; i < limits_.workers; ++i) workers_.emplace_back([this] { Work(); });
}

void Connections::Stop() {
  if (!started_ || stopped_) return;
  stopped_ = true;
  stopping_ = true;
  Wake();
  loop_.join();
  for (auto& worker : workers_) worker.join();
  clock_.Unsubscribe(clockSubscription_);
  close(epoll_);
  close(wake_);
}

void Connections::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(wake_, &one, sizeof one);
}

Connections::Counts Connections::Count() const {
  Counts counts;
  std::size_t handled = 0;
  {
    std::lock_guard lock(countsMutex_);
    counts = counts_;
    handled = handled_;
  }
  // Workers take requests without the connection thread: how many wait is known only here.
  {
    std::lock_guard lock(mutex_);
    counts.waiting = ready_.size();
  }
  counts.busy = handled - std::min(handled, counts.waiting);
  return counts;
}

Clock::TimePoint Connections::DeadlinesKeptAt() const {
  std::lock_guard lock(countsMutex_);
  return keptAt_;
}

void Connections::Loop() {
  std::vector<epoll_event> events(64);
  bool closing = false;
  for (;;) {
    const int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), Timeout(clock_.Now()));
    Clock::TimePoint now = clock_.Now();
    // What the workers have answered first: a connection that closes after its answer makes room
    // for those that may be waiting to be accepted.
    TakeAnswered(now, closing);
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wake_) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t r = read(wake_, &count, sizeof count);
      } else if (fd == listen_) {
        if (!closing) Accept(now);
      } else if (const auto it = connections_.find(fd); it != connections_.end()) {
        Connection& c = *it->second;
        if (c.state == State::Writing) Write(c, now);
        else if (c.state == State::Draining) Drain(c);
        else if (c.state == State::Reading) Read(c, now);
      }
    }
    TakeAnswered(now, closing);
    if (stopping_ && !closing) {
      closing = true;
      epoll_ctl(epoll_, EPOLL_CTL_DEL, listen_, nullptr);
      // What waits for a worker is closed unhandled; what a worker handles comes back first.
      std::vector<Connection*> idle;
      {
        std::lock_guard lock(mutex_);
        idle.assign(ready_.begin(), ready_.end());
        ready_.clear();
        closed_ = true;
      }
      work_.notify_all();
      for (auto& [fd, c] : connections_)
        if (c->state != State::Handled) idle.push_back(c.get());
      for (Connection* c : idle) Close(*c);
    }
    if (closing) {
      if (connections_.empty()) break;
      continue;
    }
    now = clock_.Now();
    KeepDeadlines(now);
    UpdateCounts(now);
  }
  UpdateCounts(clock_.Now());
}

void Connections::TakeAnswered(Clock::TimePoint now, bool closing) {
  std::vector<Connection*> answered;
  {
    std::lock_guard lock(mutex_);
    answered.swap(answered_);
  }
  for (Connection* c : answered) {
    if (closing) Close(*c);
    else Answered(*c, now);
  }
}

int Connections::Timeout(Clock::TimePoint now) const {
  if (!clock_.Real()) return -1;
  std::optional<Clock::TimePoint> next;
  for (const auto& [fd, c] : connections_) {
    Clock::TimePoint at;
    if (c->state == State::Reading) at = c->since + (c->anyByte ? limits_.requestTimeout : limits_.idleTimeout);
    else if (c->state == State::Holding || c->state == State::Writing || c->state == State::Draining) at = c->deadline;
    else continue;
    if (!next || at < *next) next = at;
  }
  if (!next) return -1;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
  return static_cast<int>(std::clamp<std::int64_t>(ms, 0, 60'000));
}

void Connections::Accept(Clock::TimePoint now) {
  TakeAnswered(now, false);
  for (;;) {
    sockaddr_storage addr{};
    socklen_t length = sizeof addr;
    const int fd = accept4(listen_, reinterpret_cast<sockaddr*>(&addr), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // EAGAIN; or out of descriptors, then the next round tries again
    }
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->peer = AddressOf(addr, c->peerPort);
    const bool room = (perPeer_[c->peer] < limits_.maxPerPeer || Evict(&c->peer)) &&
                      (connections_.size() < limits_.maxConnections || Evict(nullptr));
    if (!room) {
      const std::string answer =
          ErrorAnswer(503, "the inbox has as many connections as it keeps (" + std::to_string(limits_.maxPerPeer) +
                               " from one address, " + std::to_string(limits_.maxConnections) +
                               " in all), each busy with a request; try again in a moment");
      [[maybe_unused]] const ssize_t sent = send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      close(fd);
      if (perPeer_[c->peer] == 0) perPeer_.erase(c->peer);
      continue;
    }
    const int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
    c->since = now;
    ++perPeer_[c->peer];
    Connection& added = *c;
    connections_.emplace(fd, std::move(c));
    Watch(added, EPOLLIN | EPOLLRDHUP);
  }
}

bool Connections::Evict(const asio::ip::address* peer) {
  // First what is slow to send its request, then what has nothing left but an answer to leave,
  // last a connection idle between requests (a client that reuses it finds it closed), but not
  // one whose request has come and is still to be read.
  auto rank = [](const Connection& c) { return c.state != State::Reading ? 1 : c.anyByte ? 0 : 2; };
  auto idleWithRequest = [](const Connection& c) {
    char byte;
    return c.state == State::Reading && !c.anyByte && recv(c.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  };
  std::vector<Connection*> candidates;
  for (const auto& [fd, c] : connections_)
    if (c->state != State::Handled && (!peer || c->peer == *peer)) candidates.push_back(c.get());
  std::sort(candidates.begin(), candidates.end(), [&](const Connection* a, const Connection* b) {
    return rank(*a) != rank(*b) ? rank(*a) < rank(*b) : a->since < b->since;
  });
  for (Connection* c : candidates) {
    if (idleWithRequest(*c)) continue;
    Close(*c);
    return true;
  }
  return false;
}

void Connections::Read(Connection& c, Clock::TimePoint now) {
  const std::size_t cap = limits_.frame.maxHead + limits_.frame.maxBody;
  const std::size_t want = std::min(kReadChunk, cap - std::min(cap, c.in.size()));
  if (want == 0) return Close(c);  // cannot be: a request that long is whole or refused already
  char buf[kReadChunk];
  const ssize_t n = recv(c.fd, buf, want, 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) return Close(c);
  const std::size_t had = c.in.size();
  c.in.append(buf, static_cast<std::size_t>(n));
  c.anyByte = true;
  // Looked at again only when it can have changed: a body once it is all here, a head once a
  // blank line may have come, so that a client sending a byte at a time costs no more.
  if (c.needed > 0) {
    if (c.in.size() >= c.needed) Framed(c, now);
    return;
  }
  if (c.in.find("\r\n\r\n", had < 3 ? 0 : had - 3) == std::string::npos && c.in.size() < limits_.frame.maxHead) return;
  Framed(c, now);
}

void Connections::Framed(Connection& c, Clock::TimePoint now) {
  const Frame frame = FindFrame(c.in, limits_.frame);
  switch (frame.state) {
    case Frame::State::Refused:
      return Refuse(c, frame.status, frame.reason, now);
    case Frame::State::Incomplete:
      if (frame.headComplete) c.needed = frame.length;
      if (frame.expectsContinue && !c.continueSent) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        c.continueSent = send(c.fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
                         static_cast<ssize_t>(kContinue.size());
      }
      return;
    case Frame::State::Complete:
      break;
  }
  c.frameLength = frame.length;
  c.needed = 0;
  c.state = State::Handled;
  Watch(c, 0);
  {
    std::lock_guard lock(mutex_);
    ready_.push_back(&c);
  }
  work_.notify_one();
}

void Connections::Work() {
  for (;;) {
    Connection* c = nullptr;
    {
      std::unique_lock lock(mutex_);
      work_.wait(lock, [&] { return closed_ || !ready_.empty(); });
      if (ready_.empty()) return;
      c = ready_.front();
      ready_.pop_front();
    }
    Serve(*c);
    {
      std::lock_guard lock(mutex_);
      answered_.push_back(c);
    }
    Wake();
  }
}

void Connections::Serve(Connection& c) {
  Exchange exchange;
  exchange.peer = c.peer;
  ExchangeScope scope(exchange);
  RequestStream stream(c.fd, std::string_view(c.in).substr(0, c.frameLength), c.peer, c.peerPort, limits_.writeTimeout,
                       c.continueSent, exchange);
  const bool last = ++c.requests >= limits_.maxRequestsPerConnection || stopping_;
  try {
    c.keep = handler_(stream, last) && !stream.Failed();
  } catch (const std::exception&) {
    // The routes answer their own errors; what escapes them (no memory, say) ends the connection.
    c.keep = false;
  }
  c.holdBack = exchange.holdBack;
  if (c.holdBack.count() > 0) {
    c.held = stream.TakeHeld();
    c.keep = false;
  }
}

void Connections::Answered(Connection& c, Clock::TimePoint now) {
  c.in.erase(0, c.frameLength);
  if (c.in.empty()) std::string().swap(c.in);
  c.frameLength = 0;
  c.continueSent = false;
  c.since = now;
  if (c.holdBack.count() > 0 && !c.held.empty()) {
    c.state = State::Holding;
    c.deadline = now + c.holdBack;
    c.out = std::move(c.held);
    c.outSent = 0;
    return;
  }
  if (!c.keep) return Close(c);
  c.state = State::Reading;
  c.anyByte = !c.in.empty();
  Watch(c, EPOLLIN | EPOLLRDHUP);
  // The client may have sent its next request already.
  if (c.anyByte) Framed(c, now);
}

void Connections::Refuse(Connection& c, int status, const std::string& reason, Clock::TimePoint now) {
  c.out = ErrorAnswer(status, reason);
  c.outSent = 0;
  StartWriting(c, now);
}

void Connections::StartWriting(Connection& c, Clock::TimePoint now) {
  c.state = State::Writing;
  c.since = now;
  c.deadline = now + limits_.writeTimeout;
  Watch(c, EPOLLOUT);
  Write(c, now);
}

void Connections::Write(Connection& c, Clock::TimePoint now) {
  while (c.outSent < c.out.size()) {
    const ssize_t n = send(c.fd, c.out.data() + c.outSent, c.out.size() - c.outSent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c.outSent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      return Close(c);
    }
  }
  std::string().swap(c.out);
  std::string().swap(c.in);
  shutdown(c.fd, SHUT_WR);
  c.state = State::Draining;
  c.since = now;
  c.deadline = now + kDrainFor;
  c.drained = 0;
  Watch(c, EPOLLIN | EPOLLRDHUP);
}

void Connections::Drain(Connection& c) {
  char scratch[4096];
  for (;;) {
    const ssize_t n = recv(c.fd, scratch, sizeof scratch, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) return Close(c);
    c.drained += static_cast<std::size_t>(n);
    if (c.drained > kMaxDrained) return Close(c);
  }
}

void Connections::KeepDeadlines(Clock::TimePoint now) {
  std::vector<Connection*> due;
  for (const auto& [fd, c] : connections_) {
    const bool reading = c->state == State::Reading;
    const Clock::TimePoint at =
        reading ? c->since + (c->anyByte ? limits_.requestTimeout : limits_.idleTimeout) : c->deadline;
    const bool timed =
        reading || c->state == State::Holding || c->state == State::Writing || c->state == State::Draining;
    if (timed && now >= at) due.push_back(c.get());
  }
  for (Connection* c : due) {
    switch (c->state) {
      case State::Reading:
        // A connection that began no request is closed without a word, as a browser expects
        // of one kept open; one that began a request is told why.
        if (!c->anyByte) {
          Close(*c);
        } else {
          Refuse(*c, 408,
                 "the request did not arrive whole within " + Seconds(limits_.requestTimeout) +
                     ": send its headers and body at once",
                 now);
        }
        break;
      case State::Holding:
        StartWriting(*c, now);
        break;
      default:
        Close(*c);
        break;
    }
  }
}

void Connections::Watch(Connection& c, std::uint32_t events) {
  if (events == c.watched) return;
  epoll_event e{};
  e.events = events;
  e.data.fd = c.fd;
  if (events == 0) epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
  else epoll_ctl(epoll_, c.watched == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, c.fd, &e);
  c.watched = events;
}

void Connections::Close(Connection& c) {
  if (c.watched) epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
  if (const auto it = perPeer_.find(c.peer); it != perPeer_.end() && --it->second == 0) perPeer_.erase(it);
  const int fd = c.fd;
  connections_.erase(fd);
  close(fd);
}

void Connections::UpdateCounts(Clock::TimePoint now) {
  Counts counts;
  counts.open = connections_.size();
  std::size_t handled = 0;
  for (const auto& [fd, c] : connections_) {
    if (c->state == State::Reading) ++(c->anyByte ? counts.receiving : counts.idle);
    else if (c->state == State::Handled) ++handled;
    else if (c->state == State::Holding) ++counts.held;
  }
  std::lock_guard lock(countsMutex_);
  counts_ = counts;
  handled_ = handled;
  keptAt_ = now;
}

}  // namespace tavro::engine::web
