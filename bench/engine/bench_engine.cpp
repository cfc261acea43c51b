// bench_engine: how many submits a second tavro-engine takes from one pipelined client on the
// loopback, without receipts and with registered_delivery 0x11 (ENROUTE and final receipt).
//
//   bench_engine [--count N] [--window W] [--port P] [--version]
//
// Without --port the engine runs in this process on its own I/O thread, on a free port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <CLI/CLI.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/common/BenchCommandLine.h"
#include "engine/Engine.h"
#include "smpp/Codec.h"
#include "tavro/DefaultPassword.h"

namespace {

using namespace tavro;
using Clock = std::chrono::steady_clock;

// Both times start at the accepted bind response, so connecting and binding are left out.
struct Result {
  double submitSeconds = 0;  // until the last submit_sm_resp
  double allSeconds = 0;     // until the last expected receipt as well
  std::uint64_t refused = 0;
  std::uint64_t receipts = 0;
};

// Overwrites the sequence number, the last four bytes of the 16-byte SMPP header, in network byte
// order: 258 becomes 00 00 01 02. The PDU must already be encoded.
void PutSeq(std::string& pdu, std::uint32_t seq) {
  for (int i = 0; i < 4; ++i) pdu[12 + static_cast<std::size_t>(i)] = static_cast<char>((seq >> (24 - 8 * i)) & 0xFF);
}

// Returns a connected socket, still blocking, which the caller must close; failure throws.
int Connect(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// One bound transceiver session sending count submits with at most window unanswered.
Result Run(std::uint16_t port, std::uint64_t count, std::uint32_t window, std::uint8_t registeredDelivery) {
  const int fd = Connect(port);
  smpp::Decoder decoder;
  std::string out;
  smpp::Bind bind;
  bind.system_id = "admin";
  bind.password = kDefaultPassword;
  smpp::Encode(smpp::MakeBind(smpp::cmd::BindTransceiver, 1, bind), out);

  smpp::ShortMessage sm;
  smpp::SetAddresses(sm, smpp::ToWireAddress("+4915550001"), smpp::ToWireAddress("+4916000001"));
  sm.registered_delivery = registeredDelivery;
  sm.short_message = "Benchmark message of a typical length, a little over sixty chars.";
  // Both PDUs are encoded once with sequence number 0 and patched by PutSeq for each use, which
  // keeps the client's own encoding work out of the loop.
  std::string submit = smpp::Encode(smpp::Pdu{smpp::cmd::SubmitSm, 0, 0, sm});
  std::string deliverResp = smpp::Encode(smpp::Pdu{smpp::cmd::DeliverSmResp, 0, 0, smpp::SmResp{}});

  // One receipt per message for bit 0x10 and one when the low two bits are 01. With 0x11, 500000
  // submits want 1000000 receipts; with 0x00 none, and the loop ends on the last response.
  const std::uint64_t receiptsWanted =
      count * ((registeredDelivery & 0x10 ? 1 : 0) + ((registeredDelivery & 0x03) == 1 ? 1 : 0));
  bool bound = false;
  std::uint64_t sent = 0, answered = 0;
  std::uint32_t seq = 1;
  Result result;
  Clock::time_point start{}, lastResp{};
  std::string readBuf(256 * 1024, '\0');
  std::size_t outOffset = 0;

  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  while (!(bound && answered == count && result.receipts >= receiptsWanted)) {
    // Refills only once everything queued has gone out, so submits leave in batches. With window
    // 1024 and 1000 unanswered, the next batch holds 24. The bind used sequence number 1, hence
    // the first submit gets 2.
    if (bound && outOffset == out.size()) {
      out.clear();
      outOffset = 0;
      while (sent < count && sent - answered < window) {
        PutSeq(submit, ++seq);
        out += submit;
        ++sent;
      }
    }
    pollfd p{fd, static_cast<short>(POLLIN | (outOffset < out.size() ? POLLOUT : 0)), 0};
    // Ten seconds without any socket event ends the run, as does a failing poll.
    if (poll(&p, 1, 10'000) <= 0) throw std::runtime_error("the engine stopped answering");
    if ((p.revents & POLLOUT) && outOffset < out.size()) {
      const ssize_t n = send(fd, out.data() + outOffset, out.size() - outOffset, MSG_NOSIGNAL);
      if (n > 0) outOffset += static_cast<std::size_t>(n);
      else if (errno != EAGAIN) throw std::runtime_error("send failed");
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = recv(fd, readBuf.data(), readBuf.size(), 0);
      if (n == 0) throw std::runtime_error("the engine closed the link");
      if (n < 0) {
        // Nothing to read after all; go back to poll.
        if (errno == EAGAIN) continue;
        throw std::runtime_error("recv failed");
      }
      decoder.Feed(readBuf.data(), static_cast<std::size_t>(n));
      smpp::Pdu pdu;
      smpp::DecodeError error;
      for (;;) {
        const auto status = decoder.Next(pdu, error);
        if (status == smpp::DecodeStatus::NeedMore) break;
        if (status != smpp::DecodeStatus::Ok) throw std::runtime_error("bad PDU from the engine: " + error.what);
        switch (pdu.command_id) {
          case smpp::cmd::BindTransceiverResp:
            if (pdu.command_status != 0)
              throw std::runtime_error("bind refused: " + smpp::StatusText(pdu.command_status));
            bound = true;
            // The clock starts here, just before the loop queues its first submits.
            start = Clock::now();
            break;
          case smpp::cmd::SubmitSmResp:
            ++answered;
            if (pdu.command_status != 0) ++result.refused;
            // Refused submits count as answered too, so this is reached even when the engine turns
            // some down.
            if (answered == count) lastResp = Clock::now();
            break;
          case smpp::cmd::DeliverSm:
            ++result.receipts;
            PutSeq(deliverResp, pdu.sequence_number);
            // Drops bytes already sent before appending, so the buffer does not grow with each
            // receipt. If some are still unsent, the response goes behind them. Either way new
            // submits wait until the responses are out.
            if (outOffset == out.size()) {
              out.clear();
              outOffset = 0;
            }
            out += deliverResp;
            break;
          default:
            break;
        }
      }
    }
  }
  // Taken before the final flush, which is therefore not timed.
  const auto end = Clock::now();
  // Let the last deliver_sm_resp go out before closing.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The socket blocks again by now, so this send waits for room instead of giving up with EAGAIN.
  if (outOffset < out.size()) send(fd, out.data() + outOffset, out.size() - outOffset, MSG_NOSIGNAL);
  close(fd);
  result.submitSeconds = std::chrono::duration<double>(lastResp - start).count();
  result.allSeconds = std::chrono::duration<double>(end - start).count();
  return result;
}

// CPU seconds a thread has used so far (the engine's I/O thread, to show what a submit costs it).
double ThreadCpuSeconds(std::thread& thread) {
  // The clock belongs to the given thread, not the caller, and the thread must not have been
  // joined yet. Returns 0 when the clock cannot be read.
  clockid_t clock;
  timespec ts{};
  if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0 || clock_gettime(clock, &ts) != 0) return 0;
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Drops the fraction and puts in commas from the right, so earlier positions stay valid: 1234567
// becomes 1234,567, then 1,234,567.
std::string Grouped(double value) {
  std::string digits = std::to_string(static_cast<std::uint64_t>(value));
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
  return digits;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t count = 500'000;
  std::uint32_t window = 1024;
  std::uint16_t port = 0;
  CLI::App app("How many submits a second tavro-engine takes from one pipelined client on the loopback.",
               "bench_engine");
  bench::PrepareCommandLine(app);
  app.add_option("--count", count, "submits per run (default 500000)")
      ->type_name("N")
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1'000'000'000}).description(""));
  app.add_option("--window", window, "submits awaiting a response (default 1024)")
      ->type_name("W")
      ->check(CLI::Range(std::uint32_t{1}, std::uint32_t{1'000'000}).description(""));
  app.add_option("--port", port,
                 "measure a running tavro-engine --quiet on 127.0.0.1:P\ninstead of one in this process")
      ->type_name("P")
      ->check(CLI::Range(1, 65535).description(""));
  app.footer("Exit codes: 0 when every run completed, 1 when one failed, 2 for bad arguments.");
  if (const auto exit = bench::ParseCommandLine(app, argc, argv)) return *exit;

  // The hint of 1 says that a single thread runs this context. It is declared before the engine,
  // which uses it, and so is destroyed after it.
  asio::io_context io(1);
  std::unique_ptr<engine::Engine> inProcess;
  std::ostringstream engineOutput;
  std::thread ioThread;
  if (port == 0) {
    engine::Options options;
    options.listenPort = 0;
    options.quiet = true;
    inProcess = std::make_unique<engine::Engine>(io, options, engine::Accounts::Default(), engineOutput);
    // Listening on port 0 lets the system choose a free one; reading it back lets Run connect the
    // same way to either kind of engine.
    port = inProcess->LocalEndpoint().port();
    inProcess->Start();
    // Started only after Start(), so the engine is set up before another thread runs its handlers.
    ioThread = std::thread([&] { io.run(); });
  }

  std::printf("bench_engine: %s submits, window %u, engine %s on 127.0.0.1:%u\n", Grouped(double(count)).c_str(),
              window, inProcess ? "in-process" : "external", port);
  int status = 0;
  try {
    for (const std::uint8_t rd : {std::uint8_t{0x00}, std::uint8_t{0x11}}) {
      // The thread's clock runs on across both passes, so each pass takes the difference of two
      // readings.
      const double cpuBefore = inProcess ? ThreadCpuSeconds(ioThread) : 0;
      const Result r = Run(port, count, window, rd);
      const double cpu = inProcess ? ThreadCpuSeconds(ioThread) - cpuBefore : 0;
      std::printf("  registered_delivery 0x%02x: %.3f s, %s submits/s", rd, r.submitSeconds,
                  Grouped(double(count) / r.submitSeconds).c_str());
      // For example, 1.5 CPU s over 500000 submits prints as 3.00 us a submit.
      if (inProcess) std::printf(" (engine thread: %.2f CPU s, %.2f us a submit)", cpu, cpu * 1e6 / double(count));
      if (r.receipts)
        std::printf("; %s receipts answered, all in %.3f s", Grouped(double(r.receipts)).c_str(), r.allSeconds);
      if (r.refused) std::printf("; %s refused", Grouped(double(r.refused)).c_str());
      std::printf("\n");
    }
  } catch (const std::exception& e) {
    // Records the failure instead of returning, so the shutdown below still joins the I/O thread;
    // destroying a joinable std::thread would terminate the process.
    std::fprintf(stderr, "bench_engine: %s\n", e.what());
    status = 1;
  }
  if (inProcess) {
    // Shutdown is posted so that it runs on the I/O thread, alongside the engine's other handlers
    // and not concurrently with them. The join then waits for io.run() to return.
    asio::post(io, [&] { inProcess->Shutdown(); });
    ioThread.join();
  }
  return status;
}
