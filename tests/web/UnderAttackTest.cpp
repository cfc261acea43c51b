// The inbox under hostile HTTP clients, against tavro-engine as a child: many clients reading the
// whole list at once, a flood of requests, hundreds of connections that send their headers a
// line at a time, a client guessing the token. Meanwhile a browser is answered, the engine's
// memory stays within a few hundred MiB (measured from /proc, not timed), and once the attack is
// over it comes back under 100 MiB.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <set>
#include <thread>

#include "InboxFixture.h"

namespace tavro::test {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer keeps freed memory and shadows all of it: the engine's memory says nothing there,
// and the attacks are smaller so as to stay quick.
constexpr bool kMeasureMemory = false;
constexpr std::size_t kMessages = 1000;
constexpr int kFloodRequests = 20;
#else
constexpr bool kMeasureMemory = true;
constexpr std::size_t kMessages = 10000;
constexpr int kFloodRequests = 100;
#endif
constexpr std::size_t kMiB = 1024 * 1024;
// Generous: the engine holds some 30 MiB with 10,000 messages stored.
constexpr std::size_t kMaxWhileAttacked = 300 * kMiB;
constexpr std::size_t kMaxAfter = 100 * kMiB;
// Connections the inbox keeps from one address (docs/engine.md).
constexpr std::size_t kPerPeer = 64;

const milliseconds kWait = Patience(milliseconds(10000));

// A full SMS of text: with its two receipts, about a kilobyte of JSON in a list.
const std::string kText(160, 'x');

struct Memory {
  std::size_t now = 0;   // VmRSS
  std::size_t peak = 0;  // VmHWM: the most since the process started, or since ResetPeak
};

Memory MemoryOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  Memory m;
  std::string key;
  std::size_t kib = 0;
  while (status >> key) {
    if (key == "VmRSS:" && status >> kib) m.now = kib * 1024;
    else if (key == "VmHWM:" && status >> kib) m.peak = kib * 1024;
  }
  return m;
}

void ResetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

std::string MiB(std::size_t bytes) { return std::to_string(bytes / kMiB) + " MiB"; }

// Polls the engine's memory until it is below bound: it gives memory back on its own time.
bool ComesBackUnder(pid_t pid, std::size_t bound, Memory& last) {
  return ProcessMessagesUntil(
      [&] {
        last = MemoryOf(pid);
        return last.now < bound;
      },
      kWait);
}

// What a browser does when the page opens: the page, then the list, the sessions and the faults.
// All must be answered, each on a connection of its own.
void ExpectABrowserIsAnswered(std::uint16_t webPort) {
  for (const char* path : {"/", "/api/messages?limit=500", "/api/sessions", "/api/faults"}) {
    httplib::Client browser("127.0.0.1", webPort);
    browser.set_connection_timeout(Patience(milliseconds(5000)));
    browser.set_read_timeout(Patience(milliseconds(5000)));
    const auto reply = browser.Get(path, {{"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_TRUE(reply) << path << ": no answer (" << httplib::to_string(reply.error()) << ")";
    EXPECT_EQ(reply->status, 200) << path << ": " << reply->body;
  }
}

TEST(InboxUnderAttack, ListsReadInParallelAndARequestFloodStayWithinBoundedMemoryAndGiveItBack) {
  InboxEngine engine;
  FillInbox(engine, kMessages, kText);
  const pid_t pid = engine.Process().Pid();
  const Memory filled = MemoryOf(pid);
  ResetPeak(pid);

  // Sixteen clients read every message, page after page, at once; 32 more flood the inbox with
  // requests for the page and a short list meanwhile.
  std::vector<AllPages> lists(16);
  std::vector<std::thread> threads;
  for (auto& list : lists) threads.emplace_back([&] { list = FetchAllPages(engine.WebPort()); });
  std::atomic<std::size_t> floodAnswered{0}, floodRefused{0}, floodFailed{0};
  for (int i = 0; i < 32; ++i) {
    threads.emplace_back([&, i] {
      httplib::Client flood("127.0.0.1", engine.WebPort());
      flood.set_read_timeout(kWait);
      for (int n = 0; n < kFloodRequests; ++n) {
        const auto reply = (n + i) % 2 ? flood.Get("/", {{"Accept-Encoding", "gzip, deflate, br"}})
                                       : flood.Get("/api/messages?limit=100");
        if (!reply) ++floodFailed;
        else if (reply->status == 503) ++floodRefused;
        else if (reply->status == 200) ++floodAnswered;
        else ++floodFailed;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const Memory attacked = MemoryOf(pid);

  for (const AllPages& list : lists) {
    ASSERT_FALSE(list.failed) << list.failure;
    EXPECT_EQ(list.ids.size(), kMessages);
    EXPECT_EQ(std::set<std::uint64_t>(list.ids.begin(), list.ids.end()).size(), kMessages) << "no message twice";
  }
  EXPECT_EQ(floodFailed, 0u);
  EXPECT_GT(floodAnswered, 0u);
  if (!kMeasureMemory) GTEST_SKIP() << "memory is not measured under a sanitizer";
  Memory after;
  const bool back = ComesBackUnder(pid, kMaxAfter, after);
  std::cout << "with " << kMessages << " messages the engine held " << MiB(filled.now) << "; attacked, at most "
            << MiB(attacked.peak) << " (" << floodAnswered << " flood requests answered, " << floodRefused
            << " refused); afterwards " << MiB(after.now) << "\n";
  EXPECT_LT(attacked.peak, kMaxWhileAttacked) << MiB(attacked.peak);
  EXPECT_TRUE(back) << "still " << MiB(after.now) << " after the attack";
}

// Connections that each send a request line and then one header line after another, never the
// end of their headers; from one address, the browser's own.
class Trickler {
 public:
  Trickler(std::uint16_t port, std::size_t connections) {
    for (std::size_t i = 0; i < connections; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(port);
      connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);  // completes in the background
      fds_.push_back(fd);
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~Trickler() {
    stop_ = true;
    thread_.join();
    for (const int fd : fds_) close(fd);
  }
  // Rounds of header lines sent on every connection still open.
  std::size_t Rounds() const { return rounds_; }
  // Connections the engine closed (or refused).
  std::size_t Closed() const { return closed_; }
  std::size_t Open() const { return fds_.size() - closed_; }

 private:
  void Run() {
    std::vector<bool> gone(fds_.size(), false);
    for (std::size_t round = 0; !stop_; ++round) {
      for (std::size_t i = 0; i < fds_.size(); ++i) {
        if (gone[i]) continue;
        pollfd p{fds_[i], POLLIN | POLLRDHUP, 0};
        char buf[512];
        bool closed = false;
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR))) {
          const ssize_t n = recv(fds_[i], buf, sizeof buf, MSG_DONTWAIT);
          closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || n > 0;
        }
        if (!closed) {
          const std::string line = round == 0 ? "GET /api/messages HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                              : "X-Slow-" + std::to_string(round) + ": a line at a time\r\n";
          const ssize_t sent = send(fds_[i], line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
          // Not connected yet (the engine has not accepted it) is not closed.
          closed = sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN;
        }
        if (closed) {
          gone[i] = true;
          ++closed_;
        }
      }
      rounds_ = round + 1;
      // The pace of the attack: faster than a header line a second, the same to the engine.
      for (int i = 0; i < 20 && !stop_; ++i) std::this_thread::sleep_for(milliseconds(10));
    }
  }

  std::vector<int> fds_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> rounds_{0};
  std::atomic<std::size_t> closed_{0};
};

TEST(InboxUnderAttack, ConnectionsThatTrickleTheirHeadersNeitherKeepABrowserWaitingNorHoldMemory) {
  InboxEngine engine;
  FillInbox(engine, kMessages / 10, kText);
  const pid_t pid = engine.Process().Pid();
  ResetPeak(pid);
  {
    Trickler attack(engine.WebPort(), 300);
    ASSERT_TRUE(ProcessMessagesUntil([&] { return attack.Rounds() >= 3; }, kWait));
    ExpectABrowserIsAnswered(engine.WebPort());
    // The inbox keeps a few of one address's connections, not all of them.
    EXPECT_TRUE(ProcessMessagesUntil([&] { return attack.Open() <= kPerPeer; }, kWait))
        << attack.Open() << " of the attack's connections are still open";
    const Memory attacked = MemoryOf(pid);
    std::cout << "300 slow connections: the engine at most " << MiB(attacked.peak) << ", " << attack.Closed()
              << " of them closed by it\n";
    if (kMeasureMemory) {
      EXPECT_LT(attacked.peak, kMaxWhileAttacked) << MiB(attacked.peak);
    }
  }
  // Still answering once they have gone.
  ExpectABrowserIsAnswered(engine.WebPort());
  Memory after;
  EXPECT_TRUE(!kMeasureMemory || ComesBackUnder(pid, kMaxAfter, after)) << MiB(after.now);
}

TEST(InboxUnderAttack, AWrongTokenIsAnsweredLaterTheMoreItsAddressGuesses) {
  const std::string token = "the-right-token-for-the-inbox";
  TempFile tokenFile(token + "\n");
  InboxEngine engine({"--web", "127.0.0.1:0", "--web-token", tokenFile.Path(), "--bind-fail-delay", "100"});
  httplib::Client guesser("127.0.0.1", engine.WebPort());
  guesser.set_read_timeout(kWait);
  for (int guess = 0; guess < 3; ++guess) {
    SCOPED_TRACE("guess " + std::to_string(guess + 1));
    const auto start = Clock::now();
    const auto reply = guesser.Get("/api/messages", {{"Authorization", "Bearer guess-" + std::to_string(guess)}});
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 403);
    // The delay doubles with each failure of the address: 100 ms, 200 ms, 400 ms.
    EXPECT_GE(took, milliseconds(100 << guess));
  }
  const auto right = guesser.Get("/api/messages", {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(right);
  EXPECT_EQ(right->status, 200);
}

}  // namespace
}  // namespace tavro::test
