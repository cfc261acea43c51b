/*
 * Drives one SMPP transceiver session over loopback from a single thread and times each submit
 * from its encoding to its response. Run connects and binds, then alternates between filling the
 * window with QueueSubmit and calling Exchange, the one place that touches the socket once
 * connected. Outgoing PDUs gather in output_, and incoming bytes pass through the decoder to
 * Handle, which updates the counters the loops wait on. Failures travel up as non-empty strings
 * and end the run with the figures gathered so far.
 */
#include "RawClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include <utility>
#include <variant>

#include "BenchMessages.h"
#include "smpp/Codec.h"
#include "smpp/Pdu.h"
#include "smpp/Text.h"

namespace tavro::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Owns the descriptor from the moment socket() succeeds, so a failed connect is closed by the
// destructor too.
class Socket {
 public:
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }

  std::string Connect(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return std::string("socket: ") + std::strerror(errno);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connecting while the socket still blocks gives a plain success or error here; O_NONBLOCK is
    // set only afterwards, for the poll loop.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      return std::string("connect: ") + std::strerror(errno);
    // The same socket options as the driver: no Nagle delay, non-blocking.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    return {};
  }

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

class RawSession {
 public:
  explicit RawSession(const RawRunOptions& options) : options_(options) {
    // Sequence numbers index a ring far larger than the window.
    options_.window = std::min<std::size_t>(std::max<std::size_t>(options_.window, 1), seqToIndex_.size() / 2);
  }

  RawRunResult Run() {
    if (std::string error = socket_.Connect(options_.port); !error.empty()) return Fail(error);
    if (std::string error = Bind(); !error.empty()) return Fail(error);

    // QueueSubmit writes sentAt_ by message index, so it needs its full size first; reserving the
    // latencies keeps reallocation out of the timed loop.
    sentAt_.resize(options_.count);
    result_.latencyMicros.reserve(options_.count);
    const Clock::time_point start = Clock::now();
    Clock::time_point lastProgress = start;
    while (answered_ < options_.count) {
      while (next_ < options_.count && outstanding_ < options_.window) QueueSubmit();
      const std::size_t before = answered_;
      if (std::string error = Exchange(std::chrono::milliseconds(100)); !error.empty()) return Fail(error);
      const Clock::time_point now = Clock::now();
      // Only submit responses count as progress: receipts or enquire_links alone do not hold off
      // the stall limit.
      if (answered_ != before) {
        lastProgress = now;
      } else if (now - lastProgress > options_.stall) {
        return Fail("no submit_sm_resp for " + std::to_string(options_.stall.count()) + " ms, " +
                    std::to_string(answered_) + " of " + std::to_string(options_.count) + " answered");
      }
    }
    // Ends at the last submit response, so neither the bind before start nor the unbind below is
    // in the figure.
    result_.seconds = std::chrono::duration<double>(lastAnswer_ - start).count();
    Unbind();
    return std::move(result_);
  }

 private:
  RawRunResult Fail(std::string error) {
    result_.error = std::move(error);
    return std::move(result_);
  }

  // Queues the bind and pumps Exchange until Handle sets bound_. A refusal sets bound_ as well, so
  // the loop ends at once and bindError_ carries the reason; it stays empty on success.
  std::string Bind() {
    smpp::Bind bind;
    bind.system_id = options_.user;
    bind.password = options_.password;
    smpp::Encode(smpp::MakeBind(smpp::cmd::BindTransceiver, nextSeq_++, bind), output_);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (!bound_) {
      if (Clock::now() > deadline) return "no bind_transceiver_resp within 10 s";
      if (std::string error = Exchange(std::chrono::milliseconds(100)); !error.empty()) return error;
    }
    return bindError_;
  }

  // Best effort: an error or a 2 s timeout just ends the wait, since the measurement is already
  // complete. Receipts arriving meanwhile are still answered and counted.
  void Unbind() {
    smpp::Encode(smpp::MakeUnbind(nextSeq_++), output_);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(2);
    while (!unbound_ && Clock::now() < deadline) {
      if (!Exchange(std::chrono::milliseconds(50)).empty()) break;
    }
  }

  // The work the driver does per message: choose the coding, split, address and encode.
  void QueueSubmit() {
    const std::size_t index = next_++;
    const smpp::EncodedText encoded = smpp::EncodeText(BenchText(index));
    const std::vector<std::string> parts = smpp::SplitIntoParts(encoded, static_cast<std::uint16_t>(index));
    const smpp::Address source = smpp::ToWireAddress(kBenchOriginator);
    const smpp::Address destination = smpp::ToWireAddress(kBenchRecipient);
    // Builds the body only on the first call; later calls overwrite the same ShortMessage, so
    // every field that varies must be set again below.
    if (!std::holds_alternative<smpp::ShortMessage>(submit_.body)) submit_.body = smpp::ShortMessage{};
    auto& sm = std::get<smpp::ShortMessage>(submit_.body);
    smpp::SetAddresses(sm, source, destination);
    sm.esm_class = parts.size() > 1 ? smpp::esm::UdhIndicator : 0;
    sm.registered_delivery = options_.registeredDelivery;
    sm.data_coding = encoded.data_coding;
    // The bench text is one SMS; a longer one would count as one message per part here.
    sm.short_message = parts.empty() ? std::string() : parts.front();
    const std::uint32_t seq = nextSeq_++;
    submit_.command_id = smpp::cmd::SubmitSm;
    submit_.sequence_number = seq;
    smpp::Encode(submit_, output_);
    // The bind took sequence number 1, so message 0 goes out as 2 and is found again in slot 2. A
    // slot is reused only 1048576 sequence numbers later.
    seqToIndex_[seq % seqToIndex_.size()] = index;
    // Taken when the PDU joins output_, so the latency includes any wait there before the socket
    // accepts it.
    sentAt_[index] = Clock::now();
    ++outstanding_;
  }

  // Writes what is queued and reads what has come, waiting at most timeout for either.
  std::string Exchange(std::chrono::milliseconds timeout) {
    pollfd p{socket_.fd(), POLLIN, 0};
    // POLLOUT is asked for only with bytes pending; an idle socket is nearly always writable, and
    // poll would return at once and spin.
    if (written_ < output_.size()) p.events |= POLLOUT;
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready < 0 && errno != EINTR) return std::string("poll: ") + std::strerror(errno);
    // A timeout or an interrupted poll is no error; the callers check their own deadlines.
    if (ready <= 0) return {};
    if (p.revents & POLLOUT) {
      const ssize_t n = ::send(socket_.fd(), output_.data() + written_, output_.size() - written_, MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) return std::string("send: ") + std::strerror(errno);
      if (n > 0) written_ += static_cast<std::size_t>(n);
      // After a partial send the buffer stays and written_ marks where to resume; PDUs encoded
      // meanwhile are appended behind the unsent bytes.
      if (written_ == output_.size()) {
        output_.clear();
        written_ = 0;
      }
    }
    // Hang-up and error events go to recv too, which reports them as 0 or as an errno.
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[64 * 1024];
      const ssize_t n = ::recv(socket_.fd(), buffer, sizeof buffer, 0);
      if (n == 0) return "the engine closed the connection";
      if (n < 0 && errno != EAGAIN && errno != EINTR) return std::string("recv: ") + std::strerror(errno);
      if (n > 0) {
        decoder_.Feed(buffer, static_cast<std::size_t>(n));
        if (std::string error = HandleInput(); !error.empty()) return error;
      }
    }
    return {};
  }

  // Handles every complete PDU received so far, as one read can bring many; NeedMore leaves the
  // loop until the next Feed.
  std::string HandleInput() {
    smpp::Pdu pdu;
    smpp::DecodeError error;
    for (;;) {
      switch (decoder_.Next(pdu, error)) {
        case smpp::DecodeStatus::NeedMore:
          return {};
        case smpp::DecodeStatus::BadLength:
          return "unreadable PDU from the engine: " + error.what;
        case smpp::DecodeStatus::BadBody:
          return "malformed PDU from the engine: " + error.what;
        case smpp::DecodeStatus::Ok:
          Handle(pdu);
          break;
      }
    }
  }

  void Handle(const smpp::Pdu& pdu) {
    switch (pdu.command_id) {
      case smpp::cmd::BindTransceiverResp:
        bound_ = true;
        if (pdu.command_status != smpp::status::ROK)
          bindError_ = "bind refused: " + smpp::StatusText(pdu.command_status);
        break;
      case smpp::cmd::SubmitSmResp: {
        const Clock::time_point now = Clock::now();
        const std::size_t index = seqToIndex_[pdu.sequence_number % seqToIndex_.size()];
        result_.latencyMicros.push_back(std::chrono::duration<double, std::micro>(now - sentAt_[index]).count());
        // A refused submit is answered too: it frees its place in the window and counts towards
        // the end of the run.
        ++(pdu.command_status == smpp::status::ROK ? result_.accepted : result_.refused);
        ++answered_;
        --outstanding_;
        lastAnswer_ = now;
        break;
      }
      case smpp::cmd::DeliverSm:
        ++result_.receipts;
        // Only queued here; the next Exchange sends it.
        smpp::Encode(smpp::MakeResponse(pdu, smpp::status::ROK), output_);
        break;
      case smpp::cmd::EnquireLink:
        smpp::Encode(smpp::MakeResponse(pdu, smpp::status::ROK), output_);
        break;
      case smpp::cmd::UnbindResp:
        unbound_ = true;
        break;
      default:
        break;
    }
  }

  RawRunOptions options_;
  Socket socket_;
  smpp::Decoder decoder_;
  std::string output_;
  std::size_t written_ = 0;
  std::uint32_t nextSeq_ = 1;
  bool bound_ = false;
  bool unbound_ = false;
  std::string bindError_;

  smpp::Pdu submit_;  // reused, so its strings keep their capacity
  std::size_t next_ = 0;
  std::size_t answered_ = 0;
  std::size_t outstanding_ = 0;
  std::vector<Clock::time_point> sentAt_;
  // Sequence numbers of the window in flight, by sequence number modulo a size well above it.
  std::vector<std::size_t> seqToIndex_ = std::vector<std::size_t>(1 << 20);
  Clock::time_point lastAnswer_{};
  RawRunResult result_;
};

}  // namespace

// The result is moved out before the temporary session is destroyed, which closes the socket.
RawRunResult RunRawClient(const RawRunOptions& options) { return RawSession(options).Run(); }

}  // namespace tavro::bench
