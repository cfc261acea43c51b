#include "driver/RequestWindow.h"

#include "smpp/Pdu.h"

namespace tavro::driver {
namespace {

// Late answers remembered; older ones would be reported as answering nothing.
constexpr std::size_t kLateRemembered = 4096;

}  // namespace

RequestWindow::RequestWindow(asio::io_context& io, std::size_t submitLimit, Millis timeout, ExpiredFunction onExpired,
                             std::function<void()> afterExpiries)
    : submitLimit_(submitLimit),
      timeout_(timeout),
      onExpired_(std::move(onExpired)),
      afterExpiries_(std::move(afterExpiries)),
      deadline_(io, [this] { OnDue(); }) {}

std::uint32_t RequestWindow::Track(const Request& request, Clock::time_point now) {
  const std::uint32_t seq = nextSeq_;
  // Numbers run from 1 to 0x7FFFFFFF and then start again at 1, so 0 is never given out.
  nextSeq_ = nextSeq_ >= 0x7FFFFFFFu ? 1 : nextSeq_ + 1;
  outstanding_[seq] = request;
  const Clock::time_point due = now + timeout_;
  deadlines_.emplace_back(seq, due);
  Count(request.kind, true);
  deadline_.NoLaterThan(due);
  return seq;
}

std::uint32_t RequestWindow::ResponseTo(RequestKind kind) const {
  switch (kind) {
    case RequestKind::Bind:
      return bindResponse_;
    case RequestKind::Submit:
      return smpp::cmd::SubmitSmResp;
    case RequestKind::EnquireLink:
      return smpp::cmd::EnquireLinkResp;
    case RequestKind::Unbind:
      break;
  }
  return smpp::cmd::UnbindResp;
}

RequestWindow::Answer RequestWindow::Take(std::uint32_t commandId, std::uint32_t seq, Request& request) {
  auto it = outstanding_.find(seq);
  if (it == outstanding_.end()) {
    return commandId == smpp::cmd::SubmitSmResp && late_.count(seq) != 0 ? Answer::Late : Answer::Unknown;
  }
  if (commandId != smpp::cmd::GenericNack && ResponseTo(it->second.kind) != commandId) return Answer::Mismatch;
  request = it->second;
  Count(request.kind, false);
  outstanding_.erase(it);
  // Answers come mostly in the order written: drop the answered ones from the front, so the
  // deadlines kept stay about as many as the requests waiting.
  if (deadlines_.front().first == seq) {
    // The queue cannot be empty here, as each outstanding request still has its deadline in it.
    // With 5, 6 and 7 written and 6 answered first, 6 stays queued until 5 is answered; then both
    // go and 7 is at the front.
    deadlines_.pop_front();
    while (!deadlines_.empty() && outstanding_.count(deadlines_.front().first) == 0) deadlines_.pop_front();
  }
  return Answer::Taken;
}

void RequestWindow::Count(RequestKind kind, bool added) {
  std::size_t* counter = kind == RequestKind::Submit        ? &submits_
                         : kind == RequestKind::EnquireLink ? &enquires_
                                                            : nullptr;
  if (counter != nullptr) added ? ++*counter : --*counter;
}

void RequestWindow::Suspend(Clock::time_point now) {
  if (suspended_) return;
  suspended_ = true;
  suspendedAt_ = now;
}

void RequestWindow::Resume(Clock::time_point now) {
  if (!suspended_) return;
  suspended_ = false;
  const Clock::duration held = now - suspendedAt_;
  // Every deadline moves by the length of the pause: one due at 30 s, with a pause from 10 s to 25
  // s, becomes due at 45 s. The timer is armed again because OnDue does nothing while suspended.
  for (auto& entry : deadlines_) entry.second += held;
  if (!deadlines_.empty()) deadline_.NoLaterThan(deadlines_.front().second);
}

void RequestWindow::OnDue() {
  if (suspended_) return;  // Resume arms again
  const Clock::time_point now = Clock::now();
  bool expired = false;
  while (!deadlines_.empty()) {
    const auto [seq, due] = deadlines_.front();
    auto it = outstanding_.find(seq);
    if (it == outstanding_.end()) {
      deadlines_.pop_front();
      continue;
    }
    if (due > now) {
      deadline_.NoLaterThan(due);
      break;
    }
    // Copied and taken out of all the books before the callback runs, since the callback may
    // change the containers; the loop then starts afresh from the front.
    const Request request = it->second;
    Count(request.kind, false);
    outstanding_.erase(it);
    deadlines_.pop_front();
    if (request.kind == RequestKind::Submit) {
      late_.insert(seq);
      lateOrder_.push_back(seq);
      if (lateOrder_.size() > kLateRemembered) {
        late_.erase(lateOrder_.front());
        lateOrder_.pop_front();
      }
    }
    expired = true;
    onExpired_(request);  // may clear the window or track new requests
  }
  if (expired) afterExpiries_();
}

}  // namespace tavro::driver
