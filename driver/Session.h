// One SMPP 3.4 transceiver session of one driver instance: its TCP link, bind, requests and
// their timers, the send queue and window, receipts and incoming messages, and reconnection.
// Lives on the I/O thread: every member function runs there.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "driver/Config.h"
#include "driver/MessageLedger.h"
#include "driver/OutgoingMessage.h"
#include "driver/ReceiptTracker.h"
#include "driver/SessionEvents.h"
#include "smpp/Codec.h"
#include "smpp/Pdu.h"
#include "smpp/Text.h"

namespace tavro::driver {

class Session : public std::enable_shared_from_this<Session> {
 public:
  using Clock = std::chrono::steady_clock;

  Session(asio::io_context& io, const Config& config, std::shared_ptr<SessionEvents> events);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // "connect": keeps the link up with this login until Disconnect. Ignored while connecting
  // or online; generation numbers the host's "connect" commands.
  void Connect(const Login& login, std::uint64_t generation);
  // "disconnect": ends queued messages, unbinds, reports "offline".
  void Disconnect();
  // An accepted message; goes out in order once the link is bound.
  void Submit(OutgoingMessage message);
  // After a batch of commands: writes what the window allows.
  void Flush();
  // Closes everything without a word (process exit).
  void Shutdown();

 private:
  enum class State { Idle, Waiting, Resolving, Connecting, Binding, Bound, Unbinding, Draining };
  enum class Reported { Offline, Connecting, Online };
  enum class RequestKind : std::uint8_t { Bind, Submit, EnquireLink, Unbind };
  struct Request {
    RequestKind kind = RequestKind::Submit;
    std::uint32_t part = 0;
    std::uint64_t message = 0;  // ledger key of a submit
    std::uint64_t ordinal = 0;  // when the part was first written
  };
  struct PartRef {
    std::uint64_t message;
    std::uint32_t part;
    std::uint64_t ordinal;
  };
  static constexpr std::size_t kMinInput = 4 * 1024;
  static constexpr std::size_t kMaxInput = 64 * 1024;
  struct Link {
    explicit Link(asio::io_context& io) : socket(io) {}
    asio::ip::tcp::socket socket;
    smpp::Decoder decoder;
    // Small while the link is quiet (a process may hold a thousand of them), doubled up to
    // 64 KiB while reads fill it.
    std::unique_ptr<char[]> input = std::make_unique_for_overwrite<char[]>(kMinInput);
    std::size_t inputSize = kMinInput;
    std::string output;  // being written
    bool writing = false;
  };

  // Link life.
  void StartAttempt();
  bool CheckLogin();
  void OnResolved(const std::shared_ptr<Link>& link, const asio::error_code& ec,
                  const asio::ip::tcp::resolver::results_type& results);
  void OnConnected(const std::shared_ptr<Link>& link, const asio::error_code& ec);
  void FailAttempt();
  void AfterFailure();
  void ScheduleRetry();
  void GiveUp(const std::string& reason);
  void LinkFailed(const std::string& reason);
  void LinkLost(const std::string& reason);
  void NoResponse(const char* what);
  void FinishUnbind();
  void FinishDrain();
  void CloseLink(const std::string& reasonForMessages);
  void Report(Reported state);

  // Reading and writing.
  void StartRead(const std::shared_ptr<Link>& link);
  void OnRead(const std::shared_ptr<Link>& link, const asio::error_code& ec, std::size_t n);
  void StartWrite();
  void OnWritten(const std::shared_ptr<Link>& link, const asio::error_code& ec);
  std::uint32_t NextSequence();
  void Track(std::uint32_t seq, const Request& request, Clock::time_point now);
  void Write(const smpp::Pdu& pdu);

  // Requests and their answers.
  static std::uint32_t ResponseTo(RequestKind kind);
  void SendBind();
  void SendEnquireLink(Clock::time_point now);
  void HandlePdu(const smpp::Pdu& pdu);
  void HandleResponse(const smpp::Pdu& pdu);
  void HandleNack(const smpp::Pdu& pdu);
  void HandleBadPdu(const smpp::DecodeError& error);
  void HandlePeerUnbind(const smpp::Pdu& pdu);
  void OnBindResp(const smpp::Pdu& pdu);
  void OnSubmitResp(const smpp::Pdu& pdu, const Request& request);
  void Protocol(const std::string& text);

  // Sending.
  void Pump();
  void WriteSubmit(const PartRef& ref, MessageLedger::Entry& entry, Clock::time_point now);
  void Finish(std::uint64_t key, bool ok, const std::string& detail);
  void FailOutstanding(const std::string& reason);
  void FailQueued(const std::string& reason);
  void InsertRetry(const PartRef& ref);
  void PauseLink(Clock::time_point now);

  // Receiving.
  void HandleDeliver(const smpp::Pdu& pdu);
  void HandleReceipt(const smpp::ShortMessage& sm, ReceiptTracker::Ids ids, std::uint8_t state);
  void HandleIncoming(const smpp::ShortMessage& sm);
  void NotifyReport(const ReceiptTracker::Report& report, const std::string& originator,
                    const std::string& recipient);

  // The one timer.
  void Rearm();
  void OnTimer();
  void CheckRequests(Clock::time_point now);

  std::string Millis(std::chrono::milliseconds d) const;

  asio::io_context& io_;
  Config config_;
  std::shared_ptr<SessionEvents> events_;
  asio::ip::tcp::resolver resolver_;
  asio::steady_timer timer_;
  bool armed_ = false;
  Clock::time_point armedFor_{};
  std::uint64_t timerSerial_ = 0;

  State state_ = State::Idle;
  Reported reported_ = Reported::Offline;
  bool wanted_ = false;               // told "connect" and not "disconnect"
  bool reconnectAfterClose_ = false;  // "connect" came while an unbind was under way
  std::uint64_t generation_ = 0;
  Login login_;
  unsigned attempt_ = 0;
  std::string gaveUpReason_;
  Clock::time_point deadline_{};  // of the state's wait: backoff, connect, unbind, drain

  std::shared_ptr<Link> link_;
  std::string pending_;  // encoded PDUs waiting for the socket
  std::uint32_t nextSeq_ = 1;
  std::unordered_map<std::uint32_t, Request> outstanding_;
  std::deque<std::pair<std::uint32_t, Clock::time_point>> deadlines_;  // in the order written
  std::size_t submitsOutstanding_ = 0;
  bool enquireOutstanding_ = false;
  Clock::time_point lastRead_{};
  std::unordered_set<std::uint32_t> late_;  // submits that timed out: their answers are ignored
  std::deque<std::uint32_t> lateOrder_;

  MessageLedger ledger_;
  std::deque<std::uint64_t> queue_;  // messages with parts not yet written, in order
  std::deque<PartRef> retry_;        // refused for throttling: written again first, by ordinal
  std::uint64_t ordinal_ = 0;
  bool paused_ = false;
  Clock::time_point pausedUntil_{};
  std::chrono::milliseconds pause_;
  smpp::Pdu submit_;  // reused for every submit_sm, so its strings keep their capacity
  std::size_t refill_;  // free window slots that are worth a write in the middle of a read

  ReceiptTracker receipts_;
  smpp::Reassembler reassembler_;
  std::string smscId_;  // system_id of bind_transceiver_resp: the Operator of incoming envelopes
  std::mt19937_64 random_;
};

}  // namespace tavro::driver
