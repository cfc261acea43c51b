// The inbox's routes behind connections of its own (Connections): cpp-httplib parses each request
// and writes its answer, but reading the request happens before, with the deadlines and bounds
// that cpp-httplib's own server lacks, and no thread waits for a client that is slow to send.
#pragma once

#include <httplib.h>

namespace tavro::engine::web {

class HttpServer : public httplib::Server {
 public:
  HttpServer();
  ~HttpServer() override;

  // Handles the request whose bytes stream holds and writes its answer to it. False when the
  // connection must close after it: the client asked to, or lastOnConnection.
  bool Handle(httplib::Stream& stream, bool lastOnConnection);
  // Answers still being written piece by piece (the live stream, a list) end at their next piece.
  void Closing();
};

}  // namespace tavro::engine::web
