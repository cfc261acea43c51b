#include "driver/NotificationBacklog.h"

#include <algorithm>
#include <cstring>

#include "smpp/Pdu.h"

namespace tavro::driver {
namespace {

// A component drains its queue in batches on its own thread: look again soon, then less often.
constexpr Millis kFirstRetry{1};
constexpr Millis kLastRetry{50};
// The payload buffer: let go of a burst's room once empty (a thousand sessions would each keep
// the largest they saw, and the queues' too), and close the gaps that taken
// notifications leave while others still wait. Behind a "sendSuccess" whose entry is being
// stored the buffer seldom empties, so the gaps are what a thousand sessions would hold: they
// are closed from a few KiB on, once they are more than what still waits (so that each byte
// is copied at most about once more).
constexpr std::size_t kKeptBytes = 4 * 1024;
constexpr std::size_t kCompactAbove = 8 * 1024;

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

bool NotificationBacklog::OfferNow(const char* command, const char* payload) {
  const NotifyResult result = offer_(command, payload);
  if (result == NotifyResult::Taken || result == NotifyResult::Queued) {
    if (result == NotifyResult::Queued) ++queued_;
    if (g_trail != nullptr) {
      ++g_trail->placed_;
      g_trail->Note(*this, 0);
    }
    return true;
  }
  if (result == NotifyResult::Gone) BecomeGone();
  return false;
}

bool NotificationBacklog::Keep(Waiting waiting) {
  if (gone_) {
    if (g_trail != nullptr) ++g_trail->lost_;
    return false;
  }
  const bool refusedNow = waiting_.empty();
  waitingBytes_ += waiting.size;
  waiting_.push_back(waiting);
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

bool NotificationBacklog::Notify(const char* command, const std::string& payload) {
  if (!gone_ && waiting_.empty() && OfferNow(command, payload.c_str())) return true;
  if (gone_) return Keep(Waiting{});
  return Keep(Waiting{command, Store(payload), static_cast<std::uint32_t>(payload.size())});
}

bool NotificationBacklog::NotifyReport(const IncomingFields& fields, std::string_view callbackId, char code,
                                       std::string_view id) {
  if (!gone_ && waiting_.empty()) {
    reports_.Write(text_, fields, callbackId, code, id);
    if (OfferNow("envelope", text_.c_str())) return true;
  }
  if (gone_) return Keep(Waiting{});
  const std::uint32_t offset = StoreReport(fields, callbackId, code, id);
  return Keep(Waiting{"envelope", offset, static_cast<std::uint32_t>(bytes_.size() - 1 - offset), 1});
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
  place.size = static_cast<std::uint32_t>(payload.size());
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
  answers_.push_back(Pending{ticket, answer.sequence, TargetOf(answerTargets_, answer)});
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

std::uint32_t NotificationBacklog::TargetOf(std::vector<HeldAnswer>& targets, const HeldAnswer& answer) {
  auto same = [&](const HeldAnswer& t) {
    return t.link == answer.link && t.connection == answer.connection && t.commandId == answer.commandId &&
           t.status == answer.status && !t.writer.owner_before(answer.writer) && !answer.writer.owner_before(t.writer);
  };
  // The latest first: answers of one link come in runs.
  for (std::size_t i = targets.size(); i > 0; --i) {
    if (same(targets[i - 1])) return static_cast<std::uint32_t>(i - 1);
  }
  targets.push_back(answer);
  return static_cast<std::uint32_t>(targets.size() - 1);
}

void NotificationBacklog::PushRaising(std::uint64_t after, HeldAnswer answer) {
  raising_.push_back(WaitingRaise{after, answer.sequence, TargetOf(targets_, answer)});
}

HeldAnswer NotificationBacklog::TakeAnswer() {
  const Pending& p = answers_.front();
  HeldAnswer answer = answerTargets_[p.target];
  answer.sequence = p.sequence;
  answers_.pop_front();
  if (answers_.empty()) {
    answerTargets_.clear();
    answers_.ShrinkIfEmptyAndAbove(256);
  }
  return answer;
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
    HeldAnswer answer = TakeAnswer();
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
  answerTargets_.clear();
  raising_.clear();
  targets_.clear();
  bytes_.clear();
  waitingBytes_ = 0;
  refused_ = false;
  deadline_.Cancel();
}

std::uint32_t NotificationBacklog::Store(const std::string& payload) {
  const auto offset = static_cast<std::uint32_t>(bytes_.size());
  bytes_.append(payload.c_str(), payload.size() + 1);  // with its NUL, for the component
  return offset;
}

namespace {

// A report's fields in the payload buffer: each text after its length, then the code.
void PutField(std::string& out, std::string_view text) {
  const auto size = static_cast<std::uint32_t>(text.size());
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out.append(text);
}

std::string_view TakeField(const char*& at) {
  std::uint32_t size = 0;
  std::memcpy(&size, at, sizeof size);
  const std::string_view text(at + sizeof size, size);
  at += sizeof size + size;
  return text;
}

}  // namespace

std::uint32_t NotificationBacklog::StoreReport(const IncomingFields& fields, std::string_view callbackId, char code,
                                               std::string_view id) {
  const auto offset = static_cast<std::uint32_t>(bytes_.size());
  for (const std::string_view text :
       {fields.owner, fields.originator, fields.recipient, fields.operatorName, callbackId, id}) {
    PutField(bytes_, text);
  }
  bytes_.push_back(code);
  bytes_.push_back('\0');  // as every payload here: Compact copies one more byte than its size
  return offset;
}

const char* NotificationBacklog::PayloadOf(const Waiting& waiting) {
  const char* at = bytes_.data() + waiting.offset;
  if (!waiting.report) return at;
  IncomingFields fields;
  fields.owner = TakeField(at);
  fields.originator = TakeField(at);
  fields.recipient = TakeField(at);
  fields.operatorName = TakeField(at);
  const std::string_view callbackId = TakeField(at);
  const std::string_view id = TakeField(at);
  reports_.Write(text_, fields, callbackId, *at, id);
  return text_.c_str();
}

void NotificationBacklog::OnDue() {
  if (refused_) Offer();
}

void NotificationBacklog::Offer() {
  const bool crowded = Crowded();
  while (!waiting_.empty()) {
    const Waiting& front = waiting_.front();
    if (front.command == nullptr) break;  // not ready: its Fill goes on from here
    const NotifyResult result = offer_(front.command, PayloadOf(front));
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
  while (!answers_.empty() && answers_.front().after <= taken) Release(TakeAnswer());
  if (waiting_.empty()) {
    bytes_.clear();
    if (bytes_.capacity() > kKeptBytes) std::string().swap(bytes_);
    if (byOffset_.capacity() > kKeptBytes / sizeof(std::size_t)) std::vector<std::size_t>().swap(byOffset_);
    waiting_.ShrinkIfEmptyAndAbove(256);
  } else if (bytes_.size() > kCompactAbove && bytes_.size() > 2 * (waitingBytes_ + waiting_.size())) {
    Compact();
  }
}

void NotificationBacklog::Compact() {
  // In place, in the order the payloads lie in the buffer (a place filled late lies behind the
  // ones after it in the queue): each moves towards the front, over room already left behind,
  // so nothing is written over before it has moved, and no second buffer is kept.
  byOffset_.clear();
  for (std::size_t i = 0; i < waiting_.size(); ++i) {
    if (waiting_[i].command != nullptr) byOffset_.push_back(i);
  }
  std::sort(byOffset_.begin(), byOffset_.end(),
            [this](std::size_t a, std::size_t b) { return waiting_[a].offset < waiting_[b].offset; });
  std::size_t to = 0;
  for (const std::size_t i : byOffset_) {
    Waiting& w = waiting_[i];
    const std::size_t bytes = w.size + 1;
    if (w.offset != to) std::memmove(bytes_.data() + to, bytes_.data() + w.offset, bytes);
    w.offset = static_cast<std::uint32_t>(to);
    to += bytes;
  }
  bytes_.resize(to);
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
