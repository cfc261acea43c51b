// Where a request ends in what a connection read, and what the inbox refuses before any route
// sees it.
#include <gtest/gtest.h>

#include "engine/web/RequestFrame.h"

namespace tavro::engine::web {
namespace {

TEST(RequestFrame, EndsAfterTheHeadAndTheBodyItAnnouncesAndRefusesWhatItWillNotTake) {
  const std::string get = "GET /api/faults HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string post = "POST /api/mo HTTP/1.1\r\ncontent-length:  5 \r\n\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    Frame::State state;
    std::size_t length;  // Complete
    int status;          // Refused
  };
  const Case cases[] = {
      {"nothing yet", "", Frame::State::Incomplete, 0, 0},
      {"a head without its end", "GET / HTTP/1.1\r\nHost: x\r\n", Frame::State::Incomplete, 0, 0},
      {"a head", get, Frame::State::Complete, get.size(), 0},
      {"a head and the next request behind it", get + get, Frame::State::Complete, get.size(), 0},
      {"a body still to come", post + "abc", Frame::State::Incomplete, 0, 0},
      {"a body", post + "abcde", Frame::State::Complete, post.size() + 5, 0},
      {"a body and more", post + "abcdeGET", Frame::State::Complete, post.size() + 5, 0},
      {"the same length twice", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx",
       Frame::State::Complete, 58, 0},
      {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", Frame::State::Refused, 0,
       400},
      {"a length that is not a number", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", Frame::State::Refused, 0, 400},
      {"a body in chunks", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", Frame::State::Refused, 0, 411},
      {"a body beyond the bound", "POST / HTTP/1.1\r\nContent-Length: 1025\r\n\r\n", Frame::State::Refused, 0, 413},
      {"a head beyond the bound", "GET / HTTP/1.1\r\nX: " + std::string(300, 'a'), Frame::State::Refused, 0, 431},
  };
  const FrameLimits limits{256, 1024};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Frame frame = FindFrame(c.bytes, limits);
    EXPECT_EQ(frame.state, c.state);
    if (c.state == Frame::State::Complete) {
      EXPECT_EQ(frame.length, c.length);
    }
    if (c.state == Frame::State::Refused) {
      EXPECT_EQ(frame.status, c.status) << frame.reason;
    }
  }
  EXPECT_TRUE(
      FindFrame("POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n", limits).expectsContinue);
}

}  // namespace
}  // namespace tavro::engine::web
