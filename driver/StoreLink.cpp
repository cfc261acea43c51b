#include "driver/StoreLink.h"

#include <algorithm>

#include "driver/store/StoreOpCodec.h"
#include "smpp/Pdu.h"

namespace tavro::driver {
namespace {

// Buffers up to this size are kept for the next batch; larger ones (a burst's) are let go.
constexpr std::size_t kKeptRoom = 256 * 1024;

std::string InboxKey(const std::string& owner, const std::string& id) { return owner + '\n' + id; }

}  // namespace

// Writes nothing to a link: an answer to an inbox entry acknowledges it, or leaves it.
class StoreLink::Acks final : public HeldAnswer::Writer {
 public:
  explicit Acks(StoreLink& link) : link_(link) {}
  void Write(const HeldAnswer& answer) override { link_.Acked(answer.sequence, answer.status == smpp::status::ROK); }

 private:
  StoreLink& link_;
};

StoreLink::StoreLink(asio::io_context& io, store::StoreWorker::Post post, std::unique_ptr<store::ReceiptStore> backend,
                     std::chrono::milliseconds retry, std::chrono::seconds maxAge)
    : post_(std::move(post)),
      alive_(std::make_shared<StoreLink*>(this)),
      changesDue_(io),
      inboxSource_(backend->OpenInboxSource()),
      acks_(std::make_shared<Acks>(*this)) {
  std::weak_ptr<StoreLink*> alive = alive_;
  store::StoreWorker::Options options;
  options.retry = retry;
  options.inboxSweep =
      std::clamp<std::chrono::milliseconds>(maxAge / 4, std::chrono::seconds(1), std::chrono::seconds(60));
  options.expired = [alive](const std::string& link, std::uint64_t added, std::uint64_t total) {
    auto self = alive.lock();
    if (self && (*self)->expiredHandler_) (*self)->expiredHandler_(link, added, total);
  };
  worker_ = std::make_unique<store::StoreWorker>(
      std::move(backend), post_,
      [alive](bool usable, const std::string& why) {
        if (auto self = alive.lock()) (*self)->OnHealth(usable, why);
      },
      options);
}

StoreLink::~StoreLink() {
  alive_.reset();
  acks_.reset();
  changesDue_.cancel();
  reader_.reset();
  // What was raised is written before the store goes (its worker writes what it was given):
  // an acknowledgement or removal left out would have a later run raise its report again.
  FlushChanges();
  worker_.reset();
}

void StoreLink::Read(const std::string& owner) {
  if (!reader_) {
    std::weak_ptr<StoreLink*> alive = alive_;
    reader_ = std::make_unique<store::InboxReader>(std::move(inboxSource_), worker_->Description(),
                                                   [post = post_, alive](std::vector<store::InboxEntry> read) {
                                                     post([alive, read = std::move(read)]() mutable {
                                                       if (auto self = alive.lock()) (*self)->OnRead(std::move(read));
                                                     });
                                                   });
  }
  reader_->Add(owner);
}

void StoreLink::Unread(const std::string& owner) {
  if (!reader_) return;
  reader_->Remove(owner);
  // Their answers may never come now (the instance's backlog went with it): they stay in the
  // inbox for a later holder of the name, and make room for what other owners read.
  std::size_t dropped = 0;
  for (auto it = acking_.begin(); it != acking_.end();) {
    if (it->second.owner == owner) {
      handedOver_.erase(InboxKey(it->second.owner, it->second.id));
      it = acking_.erase(it);
      ++dropped;
    } else {
      ++it;
    }
  }
  if (dropped > 0) reader_->Done(dropped);
}

void StoreLink::OnRead(std::vector<store::InboxEntry> entries) {
  for (const store::InboxEntry& entry : entries) {
    // Read once more from the inbox's start: already handed over, or raised.
    const std::string key = InboxKey(entry.owner, entry.id);
    if (handedOver_.count(key) || recentAcks_.count(key)) {
      reader_->Done(1);
      continue;
    }
    // Nobody here holds its owner's name any more: it stays in the inbox, for whoever does.
    if (!inboxHandler_ || !inboxHandler_(entry)) reader_->Done(1);
  }
}

HeldAnswer StoreLink::InboxAnswer(const store::InboxEntry& entry) {
  const std::uint32_t token = ++nextToken_;
  acking_[token] = Acking{entry.owner, entry.id};
  handedOver_.insert(InboxKey(entry.owner, entry.id));
  HeldAnswer answer;
  answer.writer = acks_;
  answer.sequence = token;
  return answer;
}

void StoreLink::Acked(std::uint32_t token, bool raised) {
  auto it = acking_.find(token);
  if (it == acking_.end()) return;
  std::string key = InboxKey(it->second.owner, it->second.id);
  handedOver_.erase(key);
  if (raised) {
    if (recentAckOrder_.size() == kRecentAcks) {
      recentAcks_.erase(recentAckOrder_.front());
      recentAckOrder_.pop_front();
    }
    if (recentAcks_.insert(key).second) recentAckOrder_.push_back(std::move(key));
    // Among the changes (kept while the store is down, written in their order), and soon, with
    // the removal of the entry that its report finished: until both are written, a killed
    // process's next run would read the entry again and raise its report once more.
    store::EncodeAck(changes_, it->second.owner, it->second.id);
    if (!ackFlushPosted_) {
      ackFlushPosted_ = true;
      std::weak_ptr<StoreLink*> alive = alive_;
      post_([alive] {
        if (auto self = alive.lock()) {
          (*self)->ackFlushPosted_ = false;
          (*self)->FlushChanges();
        }
      });
    }
  }
  acking_.erase(it);
  if (reader_) reader_->Done(1);
}

void StoreLink::Deliver(store::InboxPut put, std::function<void(bool)> done) {
  worker_->Deliver(std::move(put), std::move(done));
}

void StoreLink::Added(const std::weak_ptr<Waiter*>& waiter) {
  if (!waiter.expired()) {
    // Mostly one session's puts in a row: the last entry is the one to count on.
    if (!waiting_.empty() && !waiting_.back().waiter.owner_before(waiter) &&
        !waiter.owner_before(waiting_.back().waiter)) {
      ++waiting_.back().puts;
    } else {
      waiting_.push_back({waiter, 1});
    }
  }
  if (flushPosted_) return;
  flushPosted_ = true;
  std::weak_ptr<StoreLink*> alive = alive_;
  post_([alive] {
    if (auto self = alive.lock()) (*self)->Flush();
  });
}

void StoreLink::ChangeAdded() {
  // Bounded in memory too: a burst beyond this goes at once, in a transaction short enough
  // not to hold up the puts behind it for long.
  constexpr std::size_t kMaxWaiting = 16 * 1024;
  if (changes_.size() >= kMaxWaiting) {
    FlushChanges();
    return;
  }
  if (changesArmed_) return;
  changesArmed_ = true;
  changesDue_.expires_after(kChangeDelay);
  std::weak_ptr<StoreLink*> alive = alive_;
  changesDue_.async_wait([alive](const asio::error_code&) {
    if (auto self = alive.lock()) (*self)->FlushChanges();
  });
}

void StoreLink::FlushChanges() {
  if (changesArmed_) {
    changesArmed_ = false;
    changesDue_.cancel();
  }
  Flush();  // the puts before these changes go first
  if (changes_.empty()) return;
  std::string ops;
  ops.swap(changes_);
  std::weak_ptr<StoreLink*> alive = alive_;
  worker_->Write(std::move(ops), [alive](bool, std::string used) {
    auto self = alive.lock();
    if (!self || !(*self)->changes_.empty() || used.capacity() > kKeptRoom) return;
    used.clear();
    (*self)->changes_ = std::move(used);  // its room, used again
  });
}

void StoreLink::Flush() {
  flushPosted_ = false;
  if (batch_.empty()) return;
  std::string ops;
  ops.swap(batch_);
  if (!spare_.empty()) {
    batch_ = std::move(spare_.back());
    spare_.pop_back();
  }
  std::vector<Waiting> waiting;
  waiting.swap(waiting_);
  if (!spareWaiting_.empty()) {
    waiting_ = std::move(spareWaiting_.back());
    spareWaiting_.pop_back();
  }
  std::weak_ptr<StoreLink*> alive = alive_;
  worker_->Write(
      std::move(ops),
      [alive, waiting = std::move(waiting)](bool stored, std::string used) mutable {
        for (const Waiting& w : waiting) {
          if (auto waiter = w.waiter.lock()) (*waiter)->Stored(w.puts, stored);
        }
        auto self = alive.lock();
        if (!self) return;
        // The room comes back to this thread, where it was made, and is used again; a burst's
        // large room is let go.
        used.clear();
        waiting.clear();
        if ((*self)->spare_.size() < 2 && used.capacity() <= kKeptRoom) (*self)->spare_.push_back(std::move(used));
        if ((*self)->spareWaiting_.size() < 2) (*self)->spareWaiting_.push_back(std::move(waiting));
      },
      true);  // messages' "sendSuccess" wait for these
}

void StoreLink::Find(std::string link, std::vector<std::string> keys, std::string recipient,
                     std::function<void(bool, std::vector<store::Found>)> done) {
  FlushChanges();  // a lookup sees every change made before it
  worker_->Find(std::move(link), std::move(keys), std::move(recipient), std::move(done));
}

void StoreLink::Watch(const void* key, HealthListener listener) { watchers_[key] = std::move(listener); }

void StoreLink::Unwatch(const void* key) { watchers_.erase(key); }

void StoreLink::OnHealth(bool usable, const std::string& why) {
  usable_ = usable;
  trouble_ = usable ? std::string() : why;
  // A listener may unwatch itself (or others) while being told.
  std::vector<HealthListener> listeners;
  for (const auto& [key, listener] : watchers_) listeners.push_back(listener);
  for (const HealthListener& l : listeners) l(usable, trouble_);
}

}  // namespace tavro::driver
