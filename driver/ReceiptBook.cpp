#include "driver/ReceiptBook.h"

#include <charconv>
#include <cstdio>
#include <type_traits>

#include "driver/ReceiptDirectory.h"
#include "driver/RecipientKey.h"
#include "driver/StoreLink.h"
#include "driver/UnitText.h"
#include "driver/store/IdList.h"
#include "driver/store/StoreOpCodec.h"
#include "smpp/Pdu.h"

namespace tavro::driver {
namespace {

// A receipt whose entry is not in the store yet may be for a message another process has just
// sent and not yet written (a busy sender's write can lag its submit response by seconds): it is
// looked up again after these waits, and once more when its hold has run out, before it counts
// as unmatched.
constexpr std::chrono::milliseconds kRetries[] = {std::chrono::milliseconds(100), std::chrono::milliseconds(500),
                                                  std::chrono::milliseconds(2000)};

std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

struct ReceiptBook::Pending {
  std::uint64_t held = 0;  // its serial among the tracker's held receipts
  std::string tlv, text;
  std::uint8_t state;
  bool heldAllowed;
  std::string originator, recipient;
  std::size_t attempt = 0;
  std::unique_ptr<asio::steady_timer> timer;
  // The hold ran out while it was still looked for: its answer waits here for a lookup made
  // since (lastLook), which decides it.
  bool ranOut = false;
  bool lastLook = false;
  bool idle = false;  // looked for after every wait, and not found: until the hold runs out
  std::optional<HeldAnswer> answer;
  ReceiptTracker::Ids Ids() const { return {tlv, text}; }
};

struct ReceiptBook::AnswerWait {
  std::optional<HeldAnswer> answer;
  std::optional<std::uint32_t> status;
  // The answer from the trail, the status from the store: whichever comes last writes it.
  void Take(HeldAnswer a) {
    answer = std::move(a);
    Finish();
  }
  void Decide(std::uint32_t s) {
    status = s;
    Finish();
  }
  void Finish() {
    if (!answer || !status) return;
    answer->status = *status;
    if (auto writer = answer->writer.lock()) writer->Write(*answer);
    answer.reset();
  }
};

ReceiptBook::ReceiptBook(asio::io_context& io, const Config& config, Sink& sink, std::int32_t instance)
    : io_(io),
      config_(config),
      sink_(sink),
      tracker_(ReceiptTracker::Limits{config.receipt_max_tracked, config.receipt_max_age, config.receipt_max_held,
                                      config.receipt_hold}),
      directory_(ReceiptDirectory::For(io)),
      instance_(instance),
      keyPrefix_(directory_->NewKeyPrefix()),
      expiredDue_(io),
      alive_(std::make_shared<ReceiptBook*>(this)),
      waiter_(std::make_shared<StoreLink::Waiter*>(static_cast<StoreLink::Waiter*>(this))) {
  tracker_.SetListener(this);
  if (keyPrefix_.size() + 1 <= keyText_.size()) {
    keyPrefix_.copy(keyText_.data(), keyPrefix_.size());
    keyText_[keyPrefix_.size()] = '/';
  }
}

ReceiptBook::~ReceiptBook() {
  alive_.reset();
  expiredDue_.cancel();
  ReleaseName();
  if (entered_) directory_->Leave(*this);
  if (store_) store_->Unwatch(this);
}

void ReceiptBook::SetIdentity(std::string link) {
  if (entered_ && link == link_) return;
  link_ = std::move(link);
  directory_->Enter(*this);
  entered_ = true;
  if (store_) store_->WatchExpired(link_);
}

void ReceiptBook::SetConfig(const Config& config) {
  directory_->Enter(*this);
  entered_ = true;
  const std::string wanted = config_.owner;
  config_ = config;
  const std::string setting = ReceiptDirectory::StoreKey(config);
  if (storeOpened_ && setting == storeSetting_) {
    if (config_.owner != wanted) TakeName();
    return;
  }
  storeOpened_ = true;
  storeSetting_ = setting;
  ReleaseName();
  if (store_) store_->Unwatch(this);
  toldTrouble_ = false;
  // Messages waiting for the store they were given to go on now rather than never.
  Stored(persisting_.size(), false);
  std::string error;
  store_ = directory_->Store(config_, error);
  if (!store_) return;
  TakeName();
  if (!link_.empty()) store_->WatchExpired(link_);
  std::weak_ptr<ReceiptBook*> alive = alive_;
  store_->Watch(this, [alive](bool usable, const std::string& why) {
    if (auto self = alive.lock()) (*self)->OnStoreHealth(usable, why);
  });
  if (!store_->Usable()) OnStoreHealth(false, store_->Trouble());
}

void ReceiptBook::TakeName() {
  if (retired_ || !store_) return;
  ReleaseName();
  std::string trouble;
  owner_ = directory_->TakeName(*this, config_.owner, instance_, trouble);
  if (!trouble.empty()) sink_.StoreTrouble(trouble);
  // What waits in the name's inbox (from before a restart, or from other processes) comes now.
  store_->Read(owner_);
  reading_ = true;
}

void ReceiptBook::ReleaseName() {
  if (owner_.empty()) return;
  if (reading_ && store_) store_->Unread(owner_);
  reading_ = false;
  directory_->ReleaseName(owner_, *this);
}

void ReceiptBook::Retire() {
  if (retired_) return;
  retired_ = true;
  // The name is free for a later holder; what comes for it meanwhile waits in its inbox.
  ReleaseName();
}

bool ReceiptBook::Raise(const Report& report, const std::string& originator, const std::string& recipient) {
  // Nobody else raises it when the component is gone: the answer waiting for it says so.
  return !retired_ && sink_.RaiseReport(report, originator, recipient);
}

template <typename Apply>
bool ReceiptBook::ApplyAndRaise(Apply&& apply, const std::string& originator, const std::string& recipient) {
  // What the receipt changes in the store waits for its report: a component found gone just
  // now raised nothing, and the store keeps the entry as it was for a later holder of the name
  // (the SMSC, refused for now, sends the receipt again).
  deferring_ = true;
  const auto reports = apply();
  deferring_ = false;
  bool raised = true;
  if constexpr (std::is_same_v<std::decay_t<decltype(reports)>, std::optional<Report>>) {
    if (reports) raised = Raise(*reports, originator, recipient);
  } else {
    for (const Report& report : reports) raised = Raise(report, originator, recipient) && raised;
  }
  if (!deferred_.empty()) {
    if (raised && store_) {
      store_->Changes().append(deferred_);
      store_->ChangeAdded();
    }
    deferred_.clear();
  }
  return raised;
}

void ReceiptBook::ReportsExpired(std::uint64_t added, std::uint64_t total) {
  if (retired_) return;
  expiredUntold_ += added;
  expiredTotal_ = std::max(expiredTotal_, total);
  TellExpired();
}

void ReceiptBook::TellExpired() {
  if (expiredUntold_ == 0 || retired_ || !store_) return;
  constexpr auto kEvery = std::chrono::minutes(1);
  const Clock::time_point now = Clock::now();
  if (expiredTold_ && now - *expiredTold_ < kEvery) {
    // Told a moment ago: what came since is told once the minute is over.
    expiredDue_.expires_at(*expiredTold_ + kEvery);
    std::weak_ptr<ReceiptBook*> alive = alive_;
    expiredDue_.async_wait([alive](const asio::error_code& ec) {
      if (auto self = alive.lock(); self && !ec) (*self)->TellExpired();
    });
    return;
  }
  expiredTold_ = now;
  sink_.ReportsExpired(std::to_string(expiredUntold_) +
                       " delivery report(s) of messages sent on this link expired in " + "the receipt store (" +
                       store_->Description() + ") before a program with their owner name " +
                       "came for them, within receipt_max_age_s (" + DurationText(config_.receipt_max_age) + "; " +
                       std::to_string(expiredTotal_) +
                       " so far). Their programs were not run again with the owner names they had (the host, the "
                       "user, the program and the component's number, or the links file's owner): keep those names "
                       "when you restart a program, so that its reports reach it.");
  expiredUntold_ = 0;
}

void ReceiptBook::OnStoreHealth(bool usable, const std::string& why) {
  if (usable) {
    toldTrouble_ = false;
    return;
  }
  if (toldTrouble_) return;
  toldTrouble_ = true;
  sink_.StoreTrouble("The receipt store (" + store_->Description() + ") cannot be used: " + why +
                     ". Delivery reports of this program's own messages still arrive while it runs, and what it "
                     "sends meanwhile is written to the store once it works again (the driver tries every " +
                     DurationText(config_.receipt_store_retry) +
                     "); until then those reports will not survive a restart of this program, and receipts "
                     "the store is needed for are refused with a temporary error, so that the message engine "
                     "sends them again.");
}

std::uint32_t ReceiptBook::LinkTag(const std::string& link) {
  for (std::size_t i = 0; i < links_.size(); ++i) {
    if (links_[i] == link) return static_cast<std::uint32_t>(i + 1);
  }
  links_.push_back(link);
  return static_cast<std::uint32_t>(links_.size());
}

std::string ReceiptBook::KeyOf(Handle handle) { return std::string(KeyView(handle)); }

std::string_view ReceiptBook::KeyView(Handle handle) {
  if (!adoptedKeys_.empty()) {
    if (auto it = adoptedKeys_.find(handle); it != adoptedKeys_.end()) return it->second;
  }
  // Written behind the key prefix, which stays: one or two keys a message are made here.
  constexpr std::size_t kDigits = 20;  // of a 64-bit handle
  if (keyPrefix_.size() + 1 + kDigits <= keyText_.size()) {
    char* const start = keyText_.data() + keyPrefix_.size() + 1;
    return {keyText_.data(),
            static_cast<std::size_t>(std::to_chars(start, start + kDigits, handle).ptr - keyText_.data())};
  }
  key_.assign(keyPrefix_).push_back('/');
  char digits[kDigits];
  key_.append(digits, std::to_chars(digits, digits + kDigits, handle).ptr);
  return key_;
}

ReceiptBook::Handle ReceiptBook::HandleOfKey(const std::string& key) const {
  Handle handle = 0;
  if (auto it = adopted_.find(key); it != adopted_.end()) {
    handle = it->second;
  } else if (key.size() > keyPrefix_.size() + 1 && key.compare(0, keyPrefix_.size(), keyPrefix_) == 0 &&
             key[keyPrefix_.size()] == '/') {
    const char* digits = key.data() + keyPrefix_.size() + 1;
    const auto [end, ec] = std::from_chars(digits, key.data() + key.size(), handle);
    if (ec != std::errc() || end != key.data() + key.size()) handle = 0;
  }
  return tracker_.IsLive(handle) ? handle : 0;
}

// ---- Sending ----

void ReceiptBook::AddPart(Handle handle, std::size_t index, std::string_view messageId) {
  tracker_.AddPart(handle, index, messageId, Clock::now());
  if (link_.empty()) return;
  // A receipt that overtook its submit response on another session of the link waits there.
  directory_->AnyOtherOnLink(*this, link_, [&](ReceiptBook& other) {
    for (const std::uint8_t state : other.tracker_.TakeHeld(messageId, tracker_.Recipient(handle))) {
      ApplyAndRaise([&] { return tracker_.ApplyTo(handle, index, state); }, {}, {});
    }
    return false;
  });
}

void ReceiptBook::Accepted(Handle handle, const std::vector<std::string>& ids, const std::string& originator,
                           const std::string& recipient, std::uint64_t message, const std::string& detail) {
  const std::vector<ReceiptTracker::Part>* parts = tracker_.Parts(handle);
  const std::string* callbackId = tracker_.CallbackId(handle);
  if (!store_ || link_.empty() || owner_.empty() || parts == nullptr || callbackId == nullptr) {
    sink_.Persisted(message, detail);
    RaiseReady(handle, originator, recipient);
    return;
  }
  partTexts_.clear();
  for (std::size_t i = 0; i < parts->size(); ++i) {
    partTexts_.push_back(
        {i < ids.size() ? std::string_view(ids[i]) : std::string_view(), (*parts)[i].id, (*parts)[i].state});
  }
  // Written before "sendSuccess": a reported message is never one the store does not know.
  // originator is the message's recipient: its receipts come from there.
  store::EncodePut(store_->Batch(), KeyView(handle), link_, *callbackId, owner_, partTexts_,
                   tracker_.TransmittedReported(handle), UnixNow() + config_.receipt_max_age.count(),
                   RecipientText(originator));
  store_->Added(waiter_);
  tracker_.MarkStored(handle, LinkTag(link_));
  persisting_.push_back(Persisting{message, detail});
  // Its "sendSuccess" keeps its place; its reports, now and as its receipts come, wait behind it.
  sink_.Persisting(message);
  RaiseReady(handle, originator, recipient);
}

void ReceiptBook::Stored(std::size_t puts, bool) {
  // Stored or not (the store failed, and said so once): the message goes on either way.
  for (; puts > 0 && !persisting_.empty(); --puts) {
    Persisting p = std::move(persisting_.front());
    persisting_.pop_front();
    sink_.Persisted(p.message, p.detail);
  }
}

void ReceiptBook::RaiseReady(Handle handle, const std::string& originator, const std::string& recipient) {
  ApplyAndRaise([&] { return tracker_.Ready(handle); }, originator, recipient);
}

void ReceiptBook::PartTexts(const std::vector<ReceiptTracker::Part>& parts) {
  partTexts_.clear();
  for (const auto& p : parts) partTexts_.push_back({{}, p.id, p.state});
}

void ReceiptBook::Changed(Handle handle, std::uint32_t tag, const std::vector<ReceiptTracker::Part>& parts,
                          bool transmitted) {
  if (!store_ || tag == 0 || tag > links_.size()) return;
  // A message of one part changes only in its "1" being told, which the store need not know:
  // after a restart no second intermediate notification comes for it (one of several parts'
  // would, and there the store keeps the story).
  if (parts.size() == 1) return;
  PartTexts(parts);
  store::EncodeUpdate(deferring_ ? deferred_ : store_->Changes(), KeyView(handle), links_[tag - 1], partTexts_,
                      transmitted);
  if (!deferring_) store_->ChangeAdded();
}

bool ReceiptBook::HeldEnded(std::uint64_t serial, HeldEnd how) {
  auto it = heldAnswers_.find(serial);
  if (it == heldAnswers_.end()) return false;
  HeldWait wait = std::move(it->second);
  heldAnswers_.erase(it);
  switch (how) {
    case HeldEnd::Applied: {
      // Its reports are raised once its message's last part is accepted, which the response
      // being handled may be: answered after what waits for the component then.
      std::weak_ptr<ReceiptBook*> alive = alive_;
      asio::post(io_, [alive, answer = std::move(wait.answer)]() mutable {
        if (auto self = alive.lock()) {
          NotificationBacklog::Trail trail;
          (*self)->sink_.Answer(trail, std::move(answer));
        }
      });
      return false;
    }
    case HeldEnd::RanOut:
      if (wait.pending && wait.asked && store_ && store_->Usable()) {
        // Its entry may be being written just now: not acknowledged before a lookup made from
        // now on says it is not there (OnFound).
        wait.pending->ranOut = true;
        wait.pending->answer = std::move(wait.answer);
        if (wait.pending->idle) {
          wait.pending->idle = false;
          ++lookups_;
          Lookup(wait.pending);
        }
        return true;
      }
      if (wait.asked && !wait.pending) {
        // Known nowhere: answered and dropped, as the tracker counted it.
        if (auto writer = wait.answer.writer.lock()) writer->Write(wait.answer);
        return false;
      }
      Refuse(std::move(wait.answer), "the receipt store could not be asked for its message");
      return false;
    case HeldEnd::Displaced:
      Refuse(std::move(wait.answer), "more receipts waited for their message than receipt_max_held allows");
      return false;
  }
  return false;
}

void ReceiptBook::Refuse(HeldAnswer answer, const char* why) {
  answer.status = smpp::status::RXTAPPN;
  if (auto writer = answer.writer.lock()) writer->Write(answer);
  ++refused_;
  ++refusedUntold_;
  const Clock::time_point now = Clock::now();
  if (refusedNotice_ && now - *refusedNotice_ < std::chrono::minutes(1)) return;
  std::fprintf(stderr,
               "tavroclient: %llu delivery receipt(s) answered ESME_RX_T_APPN, so that the message engine sends them "
               "again later (%llu so far): %s.\n",
               static_cast<unsigned long long>(refusedUntold_), static_cast<unsigned long long>(refused_), why);
  refusedUntold_ = 0;
  refusedNotice_ = now;
}

void ReceiptBook::Finished(Handle handle, std::uint32_t tag, const std::vector<ReceiptTracker::Part>& parts) {
  if (store_ && tag != 0 && tag <= links_.size()) {
    PartTexts(parts);
    store::EncodeRemove(deferring_ ? deferred_ : store_->Changes(), KeyView(handle), links_[tag - 1], partTexts_);
    if (!deferring_) store_->ChangeAdded();
  }
  if (auto it = adoptedKeys_.find(handle); it != adoptedKeys_.end()) {
    adopted_.erase(it->second);
    adoptedKeys_.erase(it);
  }
}

// ---- Receiving ----

bool ReceiptBook::TryHere(ReceiptTracker::Ids ids, std::uint8_t state, std::uint64_t number,
                          const std::string& originator, const std::string& recipient) {
  // A book whose component is gone raises nothing, and nobody else raises its reports.
  if (retired_) return false;
  bool matched = false;
  ApplyAndRaise(
      [&] {
        ReceiptTracker::Outcome outcome = tracker_.TryReceipt(ids, state, number);
        matched = outcome.matched;
        return std::move(outcome.report);
      },
      originator, recipient);
  return matched;
}

void ReceiptBook::OnReceipt(ReceiptTracker::Ids ids, std::uint8_t state, bool heldAllowed,
                            const std::string& originator, const std::string& recipient) {
  // The receipt comes from its message's recipient.
  const std::uint64_t number = RecipientHash(originator);
  if (TryHere(ids, state, number, originator, recipient)) return;
  // Another session of this link in this process sent it: it reports through its own instance.
  if (!link_.empty() && directory_->AnyOtherOnLink(*this, link_, [&](ReceiptBook& other) {
        return other.TryHere(ids, state, number, originator, recipient);
      })) {
    return;
  }
  // Another session of the link, or another process, may be about to learn the message's id:
  // the receipt waits for it (bounded in number and time) whatever this session has in flight.
  heldAllowed = heldAllowed || store_ || directory_->AnyOtherOnLink(*this, link_, [](ReceiptBook&) { return true; });
  const std::uint64_t held = tracker_.Unmatched(ids, state, heldAllowed, Clock::now(), number);
  if (held == 0) return;  // matched nothing, and nothing may still know it: answered and dropped
  const bool ask = store_ && store_->Usable() && !link_.empty() && lookups_ < config_.receipt_max_held;
  auto pending = ask ? std::make_shared<Pending>() : nullptr;
  // Not acknowledged while it waits: what becomes of it decides its answer.
  std::weak_ptr<ReceiptBook*> alive = alive_;
  NotificationBacklog::Trail::Defer([alive, held, asked = ask || !store_, looking = pending](HeldAnswer answer) {
    if (auto self = alive.lock()) (*self)->heldAnswers_[held] = HeldWait{std::move(answer), asked, looking};
  });
  if (!ask) return;
  // Held here, so that a submit response on any session of the link still finds it, and
  // looked up in the store meanwhile: its message may be another run's or another process's.
  pending->held = held;
  pending->tlv = std::string(ids.tlv);
  pending->text = std::string(ids.text);
  pending->state = state;
  pending->heldAllowed = heldAllowed;
  pending->originator = originator;
  pending->recipient = recipient;
  ++lookups_;
  // Many receipts waiting for the store at once (a restart, with every report of the run before
  // it due): the link is read no more until most are found, rather than receipts refused.
  if (!lookupsCrowded_ && lookups_ >= LookupsCrowdedAt()) {
    lookupsCrowded_ = true;
    sink_.LookupsCrowded(true);
  }
  Lookup(std::move(pending));
}

void ReceiptBook::Lookup(std::shared_ptr<Pending> pending) {
  // Every reading of both ids: the store holds each message id once, as written.
  std::vector<std::string> keys;
  for (std::string_view id : {std::string_view(pending->tlv), std::string_view(pending->text)}) {
    const smpp::MessageIdKeySet set(id);
    for (std::size_t i = 0; i < set.size(); ++i) {
      if (std::find(keys.begin(), keys.end(), set[i]) == keys.end()) keys.emplace_back(set[i]);
    }
  }
  pending->lastLook = pending->ranOut;
  std::weak_ptr<ReceiptBook*> alive = alive_;
  store_->Find(link_, std::move(keys), RecipientText(pending->originator),
               [alive, pending](bool ok, std::vector<store::Found> found) {
                 if (auto self = alive.lock()) (*self)->OnFound(pending, ok, std::move(found));
               });
}

void ReceiptBook::OnFound(std::shared_ptr<Pending> pending, bool ok, std::vector<store::Found> found) {
  // The best reading: the first key (the TLV's id as written) before the others; under one
  // reading the newest submit, the one that expires last.
  const store::Found* best = nullptr;
  const std::int64_t now = UnixNow();
  for (const store::Found& f : found) {
    if (f.message.expires <= now) continue;
    if (best == nullptr || f.keyIndex < best->keyIndex ||
        (f.keyIndex == best->keyIndex && f.message.expires > best->message.expires)) {
      best = &f;
    }
  }
  if (best != nullptr) {
    LookupDone();
    if (pending->ranOut) {
      // Its hold ran out while the store was asked: it goes to its owner all the same.
      NotificationBacklog::Trail trail;
      Route(best->message, best->part, pending->state, pending->originator, pending->recipient);
      sink_.Answer(trail, std::move(*pending->answer));
      pending->answer.reset();
      return;
    }
    // Unless its submit response came meanwhile and it applied to that message already.
    if (tracker_.Release(pending->held)) {
      NotificationBacklog::Trail trail;
      Route(best->message, best->part, pending->state, pending->originator, pending->recipient);
      if (auto it = heldAnswers_.find(pending->held); it != heldAnswers_.end()) {
        HeldAnswer answer = std::move(it->second.answer);
        heldAnswers_.erase(it);
        sink_.Answer(trail, std::move(answer));
      }
    }
    return;
  }
  if (pending->ranOut) {
    if (ok && !pending->lastLook) {
      // That lookup was made before the hold ran out: one more, which sees every entry written
      // until now.
      Lookup(pending);
      return;
    }
    LookupDone();
    if (!ok) {
      Refuse(std::move(*pending->answer), "the receipt store could not be asked for its message");
      pending->answer.reset();
      return;
    }
    // Looked for as long as it was held, and once after: it matches no message anywhere, and is
    // answered and dropped, counted as such.
    tracker_.Unmatched(pending->Ids(), pending->state, false, Clock::now());
    if (auto writer = pending->answer->writer.lock()) writer->Write(*pending->answer);
    pending->answer.reset();
    return;
  }
  if (!ok) {
    // The store failed: when it runs out, it was not looked for.
    if (auto it = heldAnswers_.find(pending->held); it != heldAnswers_.end()) {
      it->second.asked = false;
      it->second.pending.reset();
    }
  }
  if (ok && pending->attempt < std::size(kRetries) && tracker_.IsHeld(pending->held)) {
    // Not there yet: still held, and looked for again in a while.
    pending->timer = std::make_unique<asio::steady_timer>(io_, kRetries[pending->attempt++]);
    std::weak_ptr<ReceiptBook*> alive = alive_;
    pending->timer->async_wait([alive, pending](const asio::error_code& ec) {
      auto self = alive.lock();
      if (!self) return;
      if (ec || (!pending->ranOut && !(*self)->tracker_.IsHeld(pending->held))) {
        (*self)->LookupDone();
        return;
      }
      (*self)->Lookup(pending);
    });
    return;
  }
  // Still held, it is looked for once more when it runs out; or it found its message another
  // way, made room, or the store failed, and its answer is decided elsewhere.
  pending->idle = ok && tracker_.IsHeld(pending->held);
  LookupDone();
}

std::size_t ReceiptBook::LookupsCrowdedAt() const { return std::max<std::size_t>(1, config_.receipt_max_held / 2); }

void ReceiptBook::LookupDone() {
  --lookups_;
  if (lookupsCrowded_ && lookups_ <= LookupsCrowdedAt() / 2) {
    lookupsCrowded_ = false;
    sink_.LookupsCrowded(false);
  }
}

void ReceiptBook::Route(const store::StoredMessage& message, std::size_t part, std::uint8_t state,
                        const std::string& originator, const std::string& recipient) {
  if (ReceiptBook* owner = directory_->Owner(message.owner)) {
    owner->Own(message, part, state, originator, recipient);
    return;
  }
  // Nobody here holds the name: into its inbox, for the process that does (which may be a
  // later run of this one). The receipt is acknowledged once it is there, and refused for now
  // when it cannot be written, so that the SMSC sends it again. No phone number goes with it:
  // the owner's report names none (the component reads only its SMS ID and code).
  auto wait = std::make_shared<AnswerWait>();
  NotificationBacklog::Trail::Defer([wait](HeldAnswer answer) { wait->Take(std::move(answer)); });
  store_->Deliver(store::InboxPut{message.owner, message.link, store::InboxReportText(message, part, state),
                                  UnixNow() + config_.receipt_max_age.count()},
                  [wait](bool delivered) { wait->Decide(delivered ? smpp::status::ROK : smpp::status::RXTAPPN); });
}

void ReceiptBook::FromInbox(const store::InboxEntry& entry) {
  HeldAnswer answer = store_->InboxAnswer(entry);
  store::StoredMessage message;
  std::size_t part = 0;
  std::uint8_t state = 0;
  if (!store::ReadInboxReport(entry.report, message, part, state)) {
    // Not a report this driver can read: nothing to raise, and it is let go.
    if (auto writer = answer.writer.lock()) writer->Write(answer);
    return;
  }
  NotificationBacklog::Trail trail;
  Own(message, part, state, {}, {});
  sink_.Answer(trail, std::move(answer));
}

void ReceiptBook::Own(const store::StoredMessage& message, std::size_t part, std::uint8_t state,
                      const std::string& originator, const std::string& recipient) {
  if (part >= message.parts.size()) return;
  if (const Handle handle = HandleOfKey(message.message)) {
    ApplyAndRaise([&] { return tracker_.ApplyTo(handle, part, state); }, originator, recipient);
    return;
  }
  if (!store_) return;
  // Not in memory: reported in full already (its removal may still be on its way to the
  // store), sent before a restart, or dropped to make room. The store says which once what
  // this process has written is in, and the copy that came with the receipt may be stale.
  // The answer waits for it.
  auto wait = std::make_shared<AnswerWait>();
  NotificationBacklog::Trail::Defer([wait](HeldAnswer answer) { wait->Take(std::move(answer)); });
  std::weak_ptr<ReceiptBook*> alive = alive_;
  store_->Find(message.link, {message.parts[part].key}, {},
               [alive, wait, message, part, state, originator, recipient](bool ok, std::vector<store::Found> found) {
                 auto self = alive.lock();
                 if (!self) {
                   wait->Decide(smpp::status::RXTAPPN);
                   return;
                 }
                 ReceiptBook& book = **self;
                 NotificationBacklog::Trail trail;
                 bool raised = true;
                 const store::Found* entry = nullptr;
                 for (const store::Found& f : found) {
                   if (f.message.message == message.message) entry = &f;
                 }
                 if (entry != nullptr) {
                   if (entry->message.owner == book.owner_) {
                     raised = book.TakeIn(entry->message, part, state, originator, recipient);
                   } else {
                     book.Route(entry->message, part, state, originator, recipient);
                   }
                 } else if (!ok) {
                   // The store failed just now: the copy that came is the best there is.
                   raised = book.TakeIn(message, part, state, originator, recipient);
                 } else {
                   // A late receipt for a message already reported: counted, not told twice.
                   book.tracker_.Unmatched({message.parts[part].id, {}}, state, false, Clock::now());
                 }
                 // A component found gone had nothing raised: its answer says so.
                 if (!raised) {
                   wait->Decide(smpp::status::RXTAPPN);
                   return;
                 }
                 if (!wait->answer) {
                   // No trail handed an answer over: whatever comes is written at once.
                   wait->Decide(smpp::status::ROK);
                   return;
                 }
                 // Written once what this caused was taken and raised, as for any receipt.
                 HeldAnswer answer = std::move(*wait->answer);
                 wait->answer.reset();
                 book.sink_.Answer(trail, std::move(answer));
               });
}

bool ReceiptBook::TakeIn(const store::StoredMessage& message, std::size_t part, std::uint8_t state,
                         const std::string& originator, const std::string& recipient) {
  if (part >= message.parts.size()) return true;
  if (retired_) return false;
  Handle handle = HandleOfKey(message.message);
  if (handle == 0) {
    handle = tracker_.Adopt(message.smsId, message.parts, message.transmittedReported, Clock::now(),
                            RecipientHash(originator));
    tracker_.MarkStored(handle, LinkTag(message.link));
    if (message.message != KeyOf(handle)) {
      adopted_[message.message] = handle;
      adoptedKeys_[handle] = message.message;
    }
  }
  return ApplyAndRaise([&] { return tracker_.ApplyTo(handle, part, state); }, originator, recipient);
}

}  // namespace tavro::driver
