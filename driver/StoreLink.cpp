#include "driver/StoreLink.h"

namespace tavro::driver {
namespace {

// Buffers up to this size are kept for the next batch; larger ones (a burst's) are let go.
constexpr std::size_t kKeptRoom = 256 * 1024;

}  // namespace

StoreLink::StoreLink(asio::io_context& io, store::StoreWorker::Post post, std::unique_ptr<store::ReceiptStore> backend,
                     std::chrono::milliseconds retry)
    : post_(std::move(post)), alive_(std::make_shared<StoreLink*>(this)), changesDue_(io) {
  std::weak_ptr<StoreLink*> alive = alive_;
  store::StoreWorker::Options options;
  options.retry = retry;
  worker_ = std::make_unique<store::StoreWorker>(
      std::move(backend), post_,
      [alive](bool usable, const std::string& why) {
        if (auto self = alive.lock()) (*self)->OnHealth(usable, why);
      },
      options);
}

StoreLink::~StoreLink() {
  alive_.reset();
  changesDue_.cancel();
#if TAVRO_WITH_REDIS
  channel_.reset();
#endif
  worker_.reset();
}

#if TAVRO_WITH_REDIS
void StoreLink::Listen(const store::RedisAddress& address, const std::string& channel,
                       std::function<void(std::string)> received) {
  std::weak_ptr<StoreLink*> alive = alive_;
  channel_ = std::make_unique<store::RedisOwnerChannel>(
      address, channel, [post = post_, alive, received = std::move(received)](std::string text) {
        post([alive, received, text = std::move(text)]() mutable {
          if (alive.lock()) received(std::move(text));
        });
      });
}
#endif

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

void StoreLink::Claim(store::StoredMessage message, std::string from, std::string to,
                      std::function<void(store::StoreWorker::ClaimResult)> done) {
  FlushChanges();
  worker_->Claim(std::move(message), std::move(from), std::move(to), std::move(done));
}

void StoreLink::Publish(std::string channel, std::string text, std::function<void(bool, long long)> done) {
  worker_->Publish(std::move(channel), std::move(text), std::move(done));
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
