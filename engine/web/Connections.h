// The inbox's HTTP connections. One thread accepts them and reads each request whole (its head,
// then the body its Content-Length announces) before a worker thread handles it, so that a client
// slow to send costs a buffer and a descriptor, never a thread. Bounded: at most maxPerPeer
// connections from one address and maxConnections in all; at a bound a new connection takes the
// place of another (from the same address first): of the one whose request has been coming
// longest, else of one that only waits for its answer to leave, else of the one idle longest. So
// a browser is answered whatever other clients do. A request must begin within idleTimeout and
// arrive whole within requestTimeout. An answer held back (after a wrong token) waits here, not
// on a worker, and leaves when its time comes. Every deadline is read from a Clock.
#pragma once

#include <httplib.h>

#include <asio/ip/address.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "engine/Clock.h"
#include "engine/web/RequestFrame.h"

namespace tavro::engine::web {

struct ConnectionLimits {
  std::size_t maxConnections = 256;
  std::size_t maxPerPeer = 64;
  std::chrono::milliseconds idleTimeout{5000};      // for the first byte of a request
  std::chrono::milliseconds requestTimeout{10000};  // for all of it, from when it may begin
  std::chrono::milliseconds writeTimeout{5000};     // for each piece of an answer to be taken
  std::size_t workers = 20;
  std::size_t maxRequestsPerConnection = 100;
  FrameLimits frame;
};

class Connections {
 public:
  // Handles one whole request on a worker thread and writes its answer to stream; false when
  // the connection must close after it.
  using Handler = std::function<bool(httplib::Stream& stream, bool lastOnConnection)>;

  Connections(Clock& clock, const ConnectionLimits& limits, Handler handler);
  ~Connections();
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  // Binds address:port (port 0: a free one). The port bound, or why not.
  std::variant<std::uint16_t, std::string> Listen(const std::string& address, std::uint16_t port);
  void Start();
  // Closes every connection; waits for the requests being handled (an answer being written ends
  // within the write timeout).
  void Stop();

  struct Counts {
    std::size_t open = 0;
    std::size_t idle = 0;       // waiting for a request to begin
    std::size_t receiving = 0;  // a request begun, its rest still to come
    std::size_t waiting = 0;    // a whole request, waiting for a worker
    std::size_t busy = 0;       // with a worker
    std::size_t held = 0;       // an answer held back
  };
  Counts Count() const;
  // The clock's time when the connection thread last kept its deadlines.
  Clock::TimePoint DeadlinesKeptAt() const;

 private:
  struct Connection;
  // Handled: with the workers, waiting for one or handled by one; only then a worker touches it.
  enum class State { Reading, Handled, Holding, Writing, Draining };

  void Loop();
  void Work();
  void Serve(Connection& c);
  void Wake();

  void Accept(Clock::TimePoint now);
  void Read(Connection& c, Clock::TimePoint now);
  void Framed(Connection& c, Clock::TimePoint now);
  void Write(Connection& c, Clock::TimePoint now);
  void Drain(Connection& c);
  void Answered(Connection& c, Clock::TimePoint now);
  // Takes back what the workers have answered: kept for the next request, or closed.
  void TakeAnswered(Clock::TimePoint now, bool closing);
  void KeepDeadlines(Clock::TimePoint now);
  int Timeout(Clock::TimePoint now) const;
  // Sends a refusal of the inbox's own (not from a route) and closes after it.
  void Refuse(Connection& c, int status, const std::string& reason, Clock::TimePoint now);
  void StartWriting(Connection& c, Clock::TimePoint now);
  // Closes a connection of peer (of any peer when null) to make room, when one may go.
  bool Evict(const asio::ip::address* peer);
  void Watch(Connection& c, std::uint32_t events);
  void Close(Connection& c);
  void UpdateCounts(Clock::TimePoint now);

  Clock& clock_;
  const ConnectionLimits limits_;
  const Handler handler_;
  std::uint64_t clockSubscription_ = 0;
  int listen_ = -1;
  int epoll_ = -1;
  int wake_ = -1;
  std::thread loop_;
  std::vector<std::thread> workers_;
  std::atomic<bool> stopping_{false};
  bool started_ = false;
  bool stopped_ = false;

  // The connection thread's own.
  std::unordered_map<int, std::unique_ptr<Connection>> connections_;
  std::unordered_map<asio::ip::address, std::size_t> perPeer_;

  // Between the connection thread and the workers.
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::deque<Connection*> ready_;
  std::vector<Connection*> answered_;
  bool closed_ = false;

  mutable std::mutex countsMutex_;
  Counts counts_;
  std::size_t handled_ = 0;  // waiting for a worker or with one
  Clock::TimePoint keptAt_{};
};

}  // namespace tavro::engine::web
