#include "driver/NotificationBacklog.h"

#include <algorithm>

#include "smpp/Pdu.h"

namespace tavro::driver {
namespace {

// A component drains its queue in batches on its own thread: look again soon, then less often.
constexpr Millis kFirstRetry{1};
constexpr Millis kLastRetry{50};
// The payload buffer: let go of a burst's room once empty, and close the gaps that taken
// notifications leave while others still wait.
constexpr std::size_t kKeptBytes = 16 * 1024;
constexpr std::size_t kCompactAbove = 64 * 1024;

thread_local NotificationBacklog::Trail* g_trail = nullptr;

}  // namespace

NotificationBacklog::NotificationBacklog(asio::io_context& io, OfferFunction offer, std::function<void()> onRelief,
                                         std::function<void()> onGone)
    : offer_(std::move(offer)),
      onRelief_(std::move(onRelief)),
      onGone_(std::move(onGone)),
      deadline_(io, [this] { OnDue(); }),
      delay_(kFirstRetry) {}

NotificationBacklog::~NotificationBacklog() = default;

bool NotificationBacklog::Notify(const char* command, const std::string& payload) {
  if (!gone_ && waiting_.empty()) {
    const NotifyResult result = offer_(command, payload.c_str());
    if (result == NotifyResult::Taken || result == NotifyResult::Queued) {
      if (result == NotifyResult::Queued) ++queued_;
      if (g_trail != nullptr) {
        ++g_trail->placed_;
        g_trail->Note(*this, 0);
      }
      return true;
    }
    if (result == NotifyResult::Gone) BecomeGone();
  }
  if (gone_) {
    if (g_trail != nullptr) ++g_trail->lost_;
    return false;
  }
  const bool refusedNow = waiting_.empty();
  const std::size_t offset = Store(payload);
  waiting_.push_back(Waiting{command, offset, payload.size()});
  waitingBytes_ += payload.size();
  if (refusedNow) {
    refused_ = true;
    delay_ = kFirstRetry;
    deadline_.NoLaterThan(Deadline::Clock::now() + delay_);
  }
  if (g_trail != nullptr) {
    ++g_trail->placed_;
    g_trail->Note(*this, BackTicket());
  }
  return true;
}

NotificationBacklog::Ticket NotificationBacklog::Reserve() {
  if (gone_) return 0;  // Fill ignores it
  waiting_.push_back(Waiting{});
  return BackTicket();
}

void NotificationBacklog::Fill(Ticket ticket, const char* command, const std::string& payload) {
  if (ticket < front_ || ticket >= front_ + waiting_.size()) return;
  Waiting& place = waiting_[ticket - front_];
  if (place.command != nullptr) return;
  place.offset = Store(payload);
  place.size = payload.size();
  place.command = command;
  waitingBytes_ += payload.size();
  if (ticket == front_ && !refused_) Offer();
}

void NotificationBacklog::AnswerAfterWaiting(HeldAnswer answer) {
  if (gone_) {
    Write(answer);
    return;
  }
  if (waiting_.empty()) {
    Release(std::move(answer));
    return;
  }
  AnswerAfter(BackTicket(), std::move(answer));
}

void NotificationBacklog::AnswerAfter(Ticket ticket, HeldAnswer answer) {
  if (gone_) {
    // What it waited for was discarded with the backlog.
    answer.status = smpp::status::RXTAPPN;
    Write(answer);
    return;
  }
  if (ticket < front_) {
    Release(std::move(answer));
    return;
  }
  // Answers run in the order of their tickets: a later one never overtakes.
  if (!answers_.empty()) ticket = std::max(ticket, answers_.back().after);
  answers_.push_back(Pending{ticket, std::move(answer)});
}

void NotificationBacklog::Write(HeldAnswer& answer) {
  if (auto writer = answer.writer.lock()) writer->Write(answer);
}

void NotificationBacklog::Release(HeldAnswer answer) {
  if (gone_) {
    // Taken, and the component went before it was raised.
    answer.status = smpp::status::RXTAPPN;
    Write(answer);
    return;
  }
  if (queued_ <= raised_) {
    Write(answer);
    return;
  }
  // Every envelope queued so far, this PDU's among them, must be raised first.
  PushRaising(queued_, std::move(answer));
}

void NotificationBacklog::PushRaising(std::uint64_t after, HeldAnswer answer) {
  auto same = [&](const HeldAnswer& t) {
    return t.link == answer.link && t.connection == answer.connection && t.commandId == answer.commandId &&
           t.status == answer.status && !t.writer.owner_before(answer.writer) && !answer.writer.owner_before(t.writer);
  };
  std::size_t target = targets_.size();
  for (std::size_t i = targets_.size(); i > 0; --i) {
    if (same(targets_[i - 1])) {
      target = i - 1;
      break;
    }
  }
  if (target == targets_.size()) targets_.push_back(answer);
  raising_.push_back(WaitingRaise{after, answer.sequence, static_cast<std::uint32_t>(target)});
}

HeldAnswer NotificationBacklog::TakeRaising() {
  const WaitingRaise& r = raising_.front();
  HeldAnswer answer = targets_[r.target];
  answer.sequence = r.sequence;
  raising_.pop_front();
  if (raising_.empty()) {
    targets_.clear();
    raising_.ShrinkIfEmptyAndAbove(256);
  }
  return answer;
}

void NotificationBacklog::Raised(std::uint64_t count) {
  // A count beyond what was queued cannot be: it answers for nothing not yet queued.
  raised_ = std::max(raised_, std::min(count, queued_));
  while (!raising_.empty() && raising_.front().after <= raised_) {
    HeldAnswer answer = TakeRaising();
    Write(answer);
  }
}

void NotificationBacklog::BecomeGone() {
  gone_ = true;
  // Nothing the answers waited for will be taken, nor raised what the component had queued.
  while (!answers_.empty()) {
    HeldAnswer answer = std::move(answers_.front().answer);
    answers_.pop_front();
    answer.status = smpp::status::RXTAPPN;
    Write(answer);
  }
  while (!raising_.empty()) {
    HeldAnswer answer = TakeRaising();
    answer.status = smpp::status::RXTAPPN;
    Write(answer);
  }
  Clear();
  if (onGone_) onGone_();
}

void NotificationBacklog::Clear() {
  front_ += waiting_.size();
  waiting_.clear();
  answers_.clear();
  raising_.clear();
  targets_.clear();
  bytes_.clear();
  waitingBytes_ = 0;
  refused_ = false;
  deadline_.Cancel();
}

std::size_t NotificationBacklog::Store(const std::string& payload) {
  const std::size_t offset = bytes_.size();
  bytes_.append(payload.c_str(), payload.size() + 1);  // with its NUL, for the component
  return offset;
}

void NotificationBacklog::OnDue() {
  if (refused_) Offer();
}

void NotificationBacklog::Offer() {
  const bool crowded = Crowded();
  while (!waiting_.empty()) {
    const Waiting& front = waiting_.front();
    if (front.command == nullptr) break;  // not ready: its Fill goes on from here
    const NotifyResult result = offer_(front.command, bytes_.data() + front.offset);
    if (result == NotifyResult::Gone) {
      BecomeGone();
      return;
    }
    if (result == NotifyResult::Busy) {
      delay_ = refused_ ? std::min(delay_ * 2, kLastRetry) : kFirstRetry;
      refused_ = true;
      deadline_.NoLaterThan(Deadline::Clock::now() + delay_);
      return;
    }
    if (result == NotifyResult::Queued) ++queued_;
    Taken();
  }
  refused_ = false;
  delay_ = kFirstRetry;
  // Last: the session may read on from here and add notifications.
  if (crowded && !Crowded()) onRelief_();
}

void NotificationBacklog::Taken() {
  const Ticket taken = front_;
  waitingBytes_ -= waiting_.front().size;
  waiting_.pop_front();
  ++front_;
  while (!answers_.empty() && answers_.front().after <= taken) {
    HeldAnswer answer = std::move(answers_.front().answer);
    answers_.pop_front();
    Release(std::move(answer));
  }
  if (waiting_.empty()) {
    bytes_.clear();
    if (bytes_.capacity() > kKeptBytes) std::string().swap(bytes_);
    if (spareBytes_.capacity() > kKeptBytes) std::string().swap(spareBytes_);
    waiting_.ShrinkIfEmptyAndAbove(kMaxWaiting);
    answers_.ShrinkIfEmptyAndAbove(kMaxWaiting);
  } else if (bytes_.size() > kCompactAbove && bytes_.size() > 2 * (waitingBytes_ + waiting_.size())) {
    Compact();
  }
}

void NotificationBacklog::Compact() {
  // Into the other buffer, whose room is kept like this one's: under a steady flow of
  // notifications behind a place not ready yet, neither grows again and again.
  std::string& kept = spareBytes_;
  kept.clear();
  kept.reserve(waitingBytes_ + waiting_.size());
  for (std::size_t i = 0; i < waiting_.size(); ++i) {
    Waiting& w = waiting_[i];
    if (w.command == nullptr) continue;
    const std::size_t offset = kept.size();
    kept.append(bytes_, w.offset, w.size + 1);
    w.offset = offset;
  }
  bytes_.swap(kept);
}

// ---- Trail ----

NotificationBacklog::Trail::Trail() : outer_(g_trail) { g_trail = this; }

NotificationBacklog::Trail::~Trail() { g_trail = outer_; }

void NotificationBacklog::Trail::Note(NotificationBacklog& backlog, Ticket ticket) {
  // Ticket 0: taken at once, so nothing waits there before the answer but the raising.
  for (std::size_t i = 0; i < count_; ++i) {
    if (marks_[i].backlog == &backlog) {
      marks_[i].last = std::max(marks_[i].last, ticket);
      return;
    }
  }
  if (count_ < marks_.size()) marks_[count_++] = Mark{&backlog, ticket};
}

bool NotificationBacklog::Trail::Defer(std::function<void(HeldAnswer)> take) {
  if (g_trail == nullptr) return false;
  g_trail->defer_ = std::move(take);
  return true;
}

void NotificationBacklog::Trail::Answer(NotificationBacklog& own, HeldAnswer answer) {
  if (defer_) {
    auto take = std::move(defer_);
    defer_ = nullptr;
    take(std::move(answer));
    return;
  }
  if (lost_ > 0 && placed_ == 0) {
    answer.status = smpp::status::RXTAPPN;
    own.Write(answer);
    return;
  }
  // A PDU's notifications go to one instance: the receiving one, or the owner of the message
  // its receipt names.
  for (std::size_t i = 0; i < count_; ++i) {
    if (marks_[i].backlog != &own) {
      if (marks_[i].last == 0) {
        marks_[i].backlog->Release(std::move(answer));
      } else {
        marks_[i].backlog->AnswerAfter(marks_[i].last, std::move(answer));
      }
      return;
    }
  }
  own.AnswerAfterWaiting(std::move(answer));
}

}  // namespace tavro::driver
