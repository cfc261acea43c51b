// The inbox's deadlines on a clock the test moves, with the engine and the inbox in this process:
// a request that has not arrived whole in time, a connection that sends nothing, the answer to a
// wrong token held back longer for each failure of its address, and a call the engine does not
// answer. Each is shown to hold until its deadline and to end at it, without waiting for it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <stdexcept>

#include "tests/engine/TempFile.h"
#include "tests/web/InProcessInbox.h"

namespace tavro::test {
namespace {

using namespace std::chrono_literals;
using engine::web::InboxLimits;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto kPatience = 20s;
#else
constexpr auto kPatience = 5s;
#endif

// A client socket on the loopback, from the source address given.
class Client {
 public:
  Client(std::uint16_t port, const char* from = "127.0.0.1") : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from, &source.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) throw std::runtime_error("bind");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
  }
  ~Client() { close(fd_); }

  void Send(const std::string& bytes) { ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), bytes.size()); }
  // Nothing has come, and the connection is open: looked at now, without waiting.
  bool Quiet() {
    char byte;
    return recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  // Everything until the inbox closes the connection (at most kPatience of real time).
  std::string UntilClosed() {
    std::string all;
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return all;
      all.append(buf, static_cast<std::size_t>(n));
    }
    return all + "(still open)";
  }

 private:
  int fd_;
};

// Waits (in real time, for the inbox's connection thread) until check(counts) holds.
template <typename Check>
bool CountsShow(InProcessInbox& inbox, Check check) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!check(inbox.Inbox().HttpConnections())) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(InboxDeadlines, ARequestMustArriveWholeInTimeAndAConnectionMustBeginOne) {
  InboxLimits limits;
  limits.connections.idleTimeout = 5s;
  limits.connections.requestTimeout = 10s;
  InProcessInbox inbox(limits);

  Client slow(inbox.WebPort());
  slow.Send("GET /api/faults HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  ASSERT_TRUE(CountsShow(inbox, [](const auto& c) { return c.receiving == 1; }));
  Client silent(inbox.WebPort());
  ASSERT_TRUE(CountsShow(inbox, [](const auto& c) { return c.idle == 1; }));

  // Beyond the idle timeout, the connection that sent nothing is closed without a word; the one
  // that began a request may still finish it.
  ASSERT_TRUE(inbox.Advance(5s, kPatience));
  EXPECT_EQ(silent.UntilClosed(), "");
  slow.Send("X-Slow: one line\r\n");
  ASSERT_TRUE(inbox.Advance(5s - 1ms, kPatience));
  EXPECT_TRUE(slow.Quiet());
  ASSERT_TRUE(inbox.Advance(1ms, kPatience));
  const std::string answer = slow.UntilClosed();
  EXPECT_EQ(answer.rfind("HTTP/1.1 408 ", 0), 0u) << answer;
  EXPECT_NE(answer.find("did not arrive whole within 10 s"), std::string::npos) << answer;
  EXPECT_EQ(inbox.Inbox().HttpConnections().receiving, 0u);

  // A request that comes whole is answered, however much later on the clock.
  Client prompt(inbox.WebPort());
  ASSERT_TRUE(inbox.Advance(4s, kPatience));
  prompt.Send("GET /api/faults HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(prompt.UntilClosed().rfind("HTTP/1.1 200 ", 0), 0u);
}

TEST(InboxDeadlines, AWrongTokensAnswerIsHeldBackLongerForEachFailureOfItsAddress) {
  const std::string token = "the-right-token-for-the-inbox";
  TempFile tokenFile(token + "\n");
  InboxLimits limits;
  limits.tokenFailDelay = 500ms;
  InProcessInbox inbox(limits, tokenFile.Path());

  auto request = [](const std::string& bearer) {
    return "GET /api/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + bearer + "\r\n\r\n";
  };
  struct Case {
    const char* what;
    const char* from;
    std::string request;
    std::chrono::milliseconds held;
  };
  const std::string login = R"({"token": "wrong"})";
  const Case cases[] = {
      {"a first guess", "127.0.0.1", request("guess-1"), 500ms},
      {"a second one", "127.0.0.1", request("guess-2"), 1000ms},
      {"a login with a wrong token", "127.0.0.1",
       "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(login.size()) + "\r\n\r\n" + login,
       2000ms},
      {"a first guess from another address", "127.0.0.2", request("guess-4"), 500ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Client guesser(inbox.WebPort(), c.from);
    guesser.Send(c.request);
    ASSERT_TRUE(CountsShow(inbox, [](const auto& counts) { return counts.held == 1; }));
    ASSERT_TRUE(inbox.Advance(c.held - 1ms, kPatience));
    EXPECT_TRUE(guesser.Quiet());
    ASSERT_TRUE(inbox.Advance(1ms, kPatience));
    const std::string answer = guesser.UntilClosed();
    EXPECT_EQ(answer.rfind("HTTP/1.1 403 ", 0), 0u) << answer;
    EXPECT_NE(answer.find("wrong token"), std::string::npos) << answer;
  }
  // The right token is answered without the clock moving, whatever its address guessed before.
  Client right(inbox.WebPort());
  std::string rightRequest = request(token);
  rightRequest.insert(rightRequest.find("\r\n") + 2, "Connection: close\r\n");
  right.Send(rightRequest);
  EXPECT_EQ(right.UntilClosed().rfind("HTTP/1.1 200 ", 0), 0u);
}

TEST(InboxDeadlines, ACallTheEngineDoesNotAnswerFailsOnceItsTimeoutHasPassed) {
  InboxLimits limits;
  limits.engineTimeout = 2s;
  InProcessInbox inbox(limits);
  {
    Client quick(inbox.WebPort());
    quick.Send("GET /api/sessions HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(quick.UntilClosed().rfind("HTTP/1.1 200 ", 0), 0u) << "answered at once while the engine runs";
  }
  inbox.Block();
  Client waiting(inbox.WebPort());
  waiting.Send("GET /api/sessions HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(CountsShow(inbox, [](const auto& c) { return c.busy == 1; }));
  // The call may not wait yet when the clock first moves on: it is moved again until it has.
  auto answer = std::async(std::launch::async, [&] { return waiting.UntilClosed(); });
  while (answer.wait_for(10ms) != std::future_status::ready) inbox.Clock().Advance(2s);
  const std::string text = answer.get();
  EXPECT_EQ(text.rfind("HTTP/1.1 503 ", 0), 0u) << text;
  EXPECT_NE(text.find("did not answer within 2000 ms"), std::string::npos) << text;
  inbox.Release();
}

}  // namespace
}  // namespace tavro::test
