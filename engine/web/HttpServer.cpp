#include "engine/web/HttpServer.h"

namespace tavro::engine::web {
namespace {

// cpp-httplib writes an answer piece by piece only while it believes its listening socket open;
// it never listens here, and is told so with any value but INVALID_SOCKET.
constexpr socket_t kOpen = 0;

}  // namespace

HttpServer::HttpServer() { svr_sock_ = kOpen; }

HttpServer::~HttpServer() { Closing(); }

bool HttpServer::Handle(httplib::Stream& stream, bool lastOnConnection) {
  bool closed = false;
  const bool written = process_request(stream, lastOnConnection, closed, [](httplib::Request& req) {
    // Answers are not compressed: on the loopback it costs more than it saves, and a compressor
    // for each answer in flight is memory a flood of requests would multiply.
    req.headers.erase("Accept-Encoding");
  });
  return written && !closed && !lastOnConnection;
}

void HttpServer::Closing() { svr_sock_ = INVALID_SOCKET; }

}  // namespace tavro::engine::web
