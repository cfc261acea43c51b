// tavro-engine's web inbox: every message clients submit, with its receipts and the echo, live
// in a browser; the bound sessions; a form to send as a phone; the fault switches. It runs on
// threads of its own: the HTTP connections' (one reads requests, a few handle them), and one
// thread that takes the engine's reports off their queue into the store and out to the open
// pages. The engine's thread only queues its reports and runs the inbox's short calls between
// its own handlers; it never waits for a browser.
#pragma once

#include <asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/Clock.h"
#include "engine/Engine.h"
#include "engine/web/Connections.h"
#include "engine/web/InboxState.h"
#include "engine/web/WebOptions.h"

namespace tavro::engine::web {

class HttpServer;

// The inbox could not listen; what() says where and why.
class WebError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class WebInbox {
 public:
  // Reads the token file (TokenError), binds the HTTP port (WebError) and starts reporting the
  // engine's work to the inbox. Construct it on the engine's thread before io.run(), or while
  // the engine's thread does not run. Its deadlines are read from clock (a test's, to move them).
  WebInbox(asio::io_context& io, Engine& engine, const WebOptions& options, InboxLimits limits = {},
           Clock& clock = SystemClock());
  ~WebInbox();
  WebInbox(const WebInbox&) = delete;
  WebInbox& operator=(const WebInbox&) = delete;

  // "http://127.0.0.1:9335/" with the port really bound.
  std::string Url() const;
  void Start();
  // Ends the pages' streams, stops the server and joins the threads. Call it once the engine's
  // io_context has stopped running: it detaches from the engine.
  void Stop();

  // The HTTP connections as they are now, and when they last kept their deadlines.
  Connections::Counts HttpConnections() const { return connections_->Count(); }
  Clock::TimePoint DeadlinesKeptAt() const { return connections_->DeadlinesKeptAt(); }

 private:
  void Update();
  void GiveBackMemory();

  Engine& engine_;
  std::string address_;
  std::uint16_t port_ = 0;
  std::unique_ptr<InboxState> state_;
  std::unique_ptr<QueueingObserver> observer_;
  std::unique_ptr<HttpServer> server_;
  std::unique_ptr<Connections> connections_;  // after server_, whose routes it runs
  std::thread updateThread_;
  std::atomic<bool> stopping_{false};
  bool stopped_ = false;
};

}  // namespace tavro::engine::web
