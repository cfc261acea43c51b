// The requests one link has written and not had answered: their sequence numbers, their
// deadlines, and the submits that ran out of time (whose late answers are ignored, not taken
// for protocol errors). It owns its one deadline, the oldest request's.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "driver/Clock.h"
#include "driver/Config.h"
#include "driver/Deadline.h"
#include "smpp/Pdu.h"

namespace tavro::driver {

enum class RequestKind : std::uint8_t { Bind, Submit, EnquireLink, Unbind };

struct Request {
  RequestKind kind = RequestKind::Submit;
  std::uint32_t part = 0;
  std::uint64_t message = 0;  // ledger key of a submit
  std::uint64_t ordinal = 0;  // when the part was first written
};

class RequestWindow {
 public:
  using Clock = IoClock;
  // onExpired runs once for each request that was not answered within the timeout, after it
  // has left the window; afterExpiries once after each round of them.
  using ExpiredFunction = std::function<void(const Request&)>;

  RequestWindow(asio::io_context& io, std::size_t submitLimit, Millis timeout, ExpiredFunction onExpired,
                std::function<void()> afterExpiries);

  // For the requests written from now on (a new link's settings).
  // bindResponse: the command id that answers this link's bind.
  void SetLimits(std::size_t submitLimit, Millis timeout, std::uint32_t bindResponse) {
    submitLimit_ = submitLimit;
    timeout_ = timeout;
    bindResponse_ = bindResponse;
  }

  // Submits written and not answered from now on, while the link lasts (an SMSC's congestion).
  void SetSubmitLimit(std::size_t submitLimit) { submitLimit_ = submitLimit; }

  // Numbers a request that is being written and starts its clock.
  std::uint32_t Track(const Request& request, Clock::time_point now);
  enum class Answer {
    Taken,     // the request is out of the window, in request
    Late,      // a submit that ran out of time: its answer is ignored
    Unknown,   // no request has this sequence number
    Mismatch,  // the request waits for another kind of response; it stays
  };
  // The request that a response (command id, sequence number) answers. generic_nack answers
  // any kind.
  Answer Take(std::uint32_t commandId, std::uint32_t seq, Request& request);

  // While the link reads nothing (the component is not taking notifications) no answer can
  // arrive, so no request runs out of time: the clocks stop, and go on where they were.
  void Suspend(Clock::time_point now);
  void Resume(Clock::time_point now);

  std::size_t Submits() const { return submits_; }
  // Submits the window still has room for.
  std::size_t Room() const { return submits_ < submitLimit_ ? submitLimit_ - submits_ : 0; }
  bool EnquireOutstanding() const { return enquires_ != 0; }

  // Forgets every request and late answer; onSubmit sees the submits in the order they were
  // written, so the host hears of them as it sent them.
  template <class F>
  void Clear(F&& onSubmit);

 private:
  std::uint32_t ResponseTo(RequestKind kind) const;
  void Count(RequestKind kind, bool added);
  void OnDue();

  std::size_t submitLimit_;
  std::uint32_t bindResponse_ = smpp::cmd::BindTransceiverResp;
  Millis timeout_;
  ExpiredFunction onExpired_;
  std::function<void()> afterExpiries_;
  Deadline deadline_;
  std::uint32_t nextSeq_ = 1;
  std::unordered_map<std::uint32_t, Request> outstanding_;
  std::deque<std::pair<std::uint32_t, Clock::time_point>> deadlines_;  // in the order written
  std::size_t submits_ = 0;
  std::size_t enquires_ = 0;
  std::unordered_set<std::uint32_t> late_;
  std::deque<std::uint32_t> lateOrder_;
  bool suspended_ = false;
  Clock::time_point suspendedAt_{};
};

template <class F>
void RequestWindow::Clear(F&& onSubmit) {
  // Taken out first, so that what onSubmit sets off finds an empty window.
  std::unordered_map<std::uint32_t, Request> outstanding;
  std::deque<std::pair<std::uint32_t, Clock::time_point>> deadlines;
  outstanding.swap(outstanding_);
  deadlines.swap(deadlines_);
  submits_ = 0;
  enquires_ = 0;
  late_.clear();
  lateOrder_.clear();
  deadline_.Cancel();
  for (const auto& [seq, due] : deadlines) {
    auto it = outstanding.find(seq);
    if (it != outstanding.end() && it->second.kind == RequestKind::Submit) onSubmit(it->second);
  }
}

}  // namespace tavro::driver
