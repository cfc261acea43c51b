#include "driver/store/StoreWorker.h"

#include "driver/store/RecipientDigest.h"
#include "driver/store/StoreOpCodec.h"

#include <pthread.h>
#include <cstdio>
#include <optional>

namespace tavro::driver::store {

StoreWorker::StoreWorker(std::unique_ptr<ReceiptStore> store, Post post, Health health, Options options)
    : store_(std::move(store)),
      post_(std::move(post)),
      health_(std::move(health)),
      options_(options),
      description_(store_->Describe()),
      canReachOwners_(store_->CanReachOwners()) {
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "tavroclient-st");
    Run();
  });
}

StoreWorker::~StoreWorker() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

std::size_t StoreWorker::Transactions() const {
  std::lock_guard lock(mutex_);
  return transactions_;
}

void StoreWorker::Add(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void StoreWorker::Write(std::string ops, std::function<void(bool, std::string)> done, bool waitedFor) {
  Add(WriteJob{std::move(ops), std::move(done), waitedFor});
}

void StoreWorker::Find(std::string link, std::vector<std::string> keys, std::string recipient,
                       std::function<void(bool, std::vector<Found>)> done) {
  Add(FindJob{std::move(link), std::move(keys), std::move(recipient), std::move(done)});
}

void StoreWorker::Claim(StoredMessage message, std::string from, std::string to,
                        std::function<void(ClaimResult)> done) {
  Add(ClaimJob{std::move(message), std::move(from), std::move(to), std::move(done)});
}

void StoreWorker::Publish(std::string channel, std::string text, std::function<void(bool, long long)> done) {
  Add(PublishJob{std::move(channel), std::move(text), std::move(done)});
}

std::uint64_t StoreWorker::DroppedWhileDown() const { return droppedWhileDown_.load(std::memory_order_relaxed); }

void StoreWorker::Keep(const std::string& ops) {
  if (ops.empty()) return;
  kept_.push_back(ops);
  keptBytes_ += ops.size();
  bool dropped = false;
  while (keptBytes_ > options_.keptWhileDown && kept_.size() > 1) {
    keptBytes_ -= kept_.front().size();
    kept_.pop_front();
    droppedWhileDown_.fetch_add(1, std::memory_order_relaxed);
    dropped = true;
  }
  // Said once per outage: those messages' reports still come while the program runs.
  if (dropped && !toldDropped_) {
    toldDropped_ = true;
    const std::size_t mib = options_.keptWhileDown / (1024 * 1024);
    const std::string room = mib > 0 ? std::to_string(mib) + " MiB" : std::to_string(options_.keptWhileDown) + " bytes";
    std::fprintf(stderr,
                 "tavroclient: %s has been down so long that what was sent meanwhile no longer fits the %s kept "
                 "for it; the oldest of it is not written to the store when it is back, so those messages' "
                 "delivery reports will not survive a restart of this program.\n",
                 description_.c_str(), room.c_str());
  }
}

bool StoreWorker::WriteKept() {
  // In transactions of about the size of the usual ones, oldest first: what was put and then
  // changed or removed meanwhile ends as it did in memory.
  constexpr std::size_t kBatchBytes = 256 * 1024;
  while (!kept_.empty()) {
    std::size_t used = 0, bytes = 0, batches = 0;
    bool readable = true;
    for (auto it = kept_.begin(); it != kept_.end() && (batches == 0 || bytes + it->size() <= kBatchBytes); ++it) {
      readable = DecodeOps(*it, decoded_, used) && readable;
      bytes += it->size();
      ++batches;
    }
    for (std::size_t i = 0; i < used; ++i) {
      if (auto* put = std::get_if<PutMessage>(&decoded_[i])) {
        put->message.recipient = hasher_.Digest(put->number);
      }
    }
    if (readable && !store_->Write(std::span<const StoreOp>(decoded_.data(), used))) return false;
    for (std::size_t i = 0; i < batches; ++i) {
      keptBytes_ -= kept_.front().size();
      kept_.pop_front();
    }
  }
  kept_.shrink_to_fit();
  toldDropped_ = false;
  return true;
}

std::int64_t StoreWorker::Now() const {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void StoreWorker::Down() {
  usable_ = false;
  retryAt_ = std::chrono::steady_clock::now() + options_.retry;
  if (toldDown_) return;
  toldDown_ = true;
  post_([health = health_, why = store_->Error()] { health(false, why); });
}

void StoreWorker::Run() {
  using Clock = std::chrono::steady_clock;
  retryAt_ = Clock::now();
  for (;;) {
    if (!usable_ && Clock::now() >= retryAt_) {
      const bool opened = store_->Open();
      if (opened) hasher_.SetKey(store_->RecipientKey());  // what was kept is hashed with it
      if (opened && store_->Sweep(Now()) && WriteKept()) {
        usable_ = true;
        sweepAt_ = Clock::now() + options_.sweep;
        if (toldDown_) {
          toldDown_ = false;
          post_([health = health_] { health(true, {}); });
        }
      } else {
        Down();
      }
    }
    if (usable_ && Clock::now() >= sweepAt_) {
      sweepAt_ = Clock::now() + options_.sweep;
      if (!store_->Sweep(Now())) Down();
    }

    std::vector<WriteJob> writes;
    std::optional<Job> other;
    {
      std::unique_lock lock(mutex_);
      const auto until = usable_ ? sweepAt_ : retryAt_;
      wake_.wait_until(lock, until, [this] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      if (jobs_.empty()) continue;
      TakeWrites(writes);
      if (writes.empty()) {
        other = std::move(jobs_.front());
        jobs_.pop_front();
      }
      if (!writes.empty() && usable_) ++transactions_;
    }
    if (!writes.empty()) {
      RunWrites(writes);
    } else {
      RunOne(*other);
    }
  }
}

void StoreWorker::TakeWrites(std::vector<WriteJob>& writes) {
  // The writes at the front go together in one transaction, up to a size that keeps the
  // thread's memory small; anything else after them waits its turn, so a lookup sees every
  // write made before it. Among those writes, the ones waited for go first, in a transaction
  // of their own; the others then in smaller ones, so that a write waited for that comes
  // meanwhile is not held up long by a batch of changes.
  constexpr std::size_t kMaxTransactionBytes = 256 * 1024;
  constexpr std::size_t kMaxChangeBytes = 16 * 1024;
  std::size_t run = 0;
  bool waited = false;
  for (; run < jobs_.size(); ++run) {
    const auto* write = std::get_if<WriteJob>(&jobs_[run]);
    if (write == nullptr) break;
    waited = waited || write->waitedFor;
  }
  const std::size_t limit = waited ? kMaxTransactionBytes : kMaxChangeBytes;
  std::size_t bytes = 0;
  std::vector<WriteJob> others;
  for (std::size_t i = 0; i < run; ++i) {
    auto& write = std::get<WriteJob>(jobs_[i]);
    if (write.waitedFor == waited && (writes.empty() || bytes + write.ops.size() <= limit)) {
      bytes += write.ops.size();
      writes.push_back(std::move(write));
    } else if (waited) {
      others.push_back(std::move(write));
    } else {
      run = i;  // the changes go in their order
      break;
    }
  }
  jobs_.erase(jobs_.begin(), jobs_.begin() + static_cast<std::ptrdiff_t>(run));
  for (auto it = others.rbegin(); it != others.rend(); ++it) jobs_.push_front(std::move(*it));
}

void StoreWorker::RunWrites(std::vector<WriteJob>& jobs) {
  bool stored = false;
  // What was kept while the store was down goes first, never after what came since.
  if (usable_ && !kept_.empty() && !WriteKept()) Down();
  if (usable_) {
    // Decoded into the changes of the transactions before, whose strings keep their room.
    std::size_t used = 0;
    bool readable = true;
    for (const WriteJob& job : jobs) readable = DecodeOps(job.ops, decoded_, used) && readable;
    // The store keeps the recipient's keyed hash only; its key is known here, once it is open.
    for (std::size_t i = 0; i < used; ++i) {
      if (auto* put = std::get_if<PutMessage>(&decoded_[i])) {
        put->message.recipient = hasher_.Digest(put->number);
      }
    }
    stored = readable && store_->Write(std::span<const StoreOp>(decoded_.data(), used));
    if (readable && !stored) Down();
    // A burst's room is let go.
    constexpr std::size_t kKeptChanges = 1024;
    if (decoded_.size() > kKeptChanges) {
      decoded_.clear();
      decoded_.shrink_to_fit();
    }
  }
  if (!stored) {
    // Not lost: written once the store works again (the messages go on meanwhile).
    for (const WriteJob& job : jobs) Keep(job.ops);
  }
  for (WriteJob& job : jobs) {
    if (!job.done) continue;
    post_([done = std::move(job.done), ops = std::move(job.ops), stored]() mutable { done(stored, std::move(ops)); });
  }
}

void StoreWorker::RunOne(Job& job) {
  if (auto* find = std::get_if<FindJob>(&job)) {
    std::vector<Found> found;
    const bool ok = usable_ && store_->Find(find->link, find->keys, found);
    if (usable_ && !ok) Down();
    if (ok && !find->recipient.empty()) {
      // An id the SMSC gave to a message for another number is not this receipt's.
      const std::uint64_t digest = hasher_.Digest(find->recipient);
      std::erase_if(found, [&](const Found& f) { return f.message.recipient != 0 && f.message.recipient != digest; });
    }
    post_([done = std::move(find->done), ok, found = std::move(found)]() mutable { done(ok, std::move(found)); });
  } else if (auto* claim = std::get_if<ClaimJob>(&job)) {
    ClaimResult result = ClaimResult::Failed;
    if (usable_) {
      if (store_->Claim(claim->message, claim->from, claim->to)) {
        result = ClaimResult::Claimed;
      } else if (store_->Error().empty()) {
        result = ClaimResult::Lost;
      } else {
        Down();
      }
    }
    post_([done = std::move(claim->done), result] { done(result); });
  } else {
    auto& publish = std::get<PublishJob>(job);
    long long listeners = 0;
    bool ok = false;
    if (usable_ && canReachOwners_) {
      ok = store_->Publish(publish.channel, publish.text, listeners);
      if (!ok) Down();
    }
    post_([done = std::move(publish.done), ok, listeners] { done(ok, listeners); });
  }
}

}  // namespace tavro::driver::store
