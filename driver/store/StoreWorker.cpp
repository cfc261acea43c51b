#include "driver/store/StoreWorker.h"

#include "driver/store/NoPipeSignal.h"
#include "driver/store/RecipientDigest.h"
#include "driver/store/StoreOpCodec.h"

#include <pthread.h>
#include <algorithm>
#include <cstdio>
#include <optional>

namespace tavro::driver::store {

StoreWorker::StoreWorker(std::unique_ptr<ReceiptStore> store, Post post, Health health, Options options)
    : store_(std::move(store)),
      post_(std::move(post)),
      health_(std::move(health)),
      options_(options),
      description_(store_->Describe()) {
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "tavroclient-st");
    BlockPipeSignalOnThisThread();
    Run();
  });
}

// The job under way is finished before join returns. Run looks at stop_ before the queue, so jobs
// still waiting are not run and their callbacks are not called.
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

void StoreWorker::WatchExpired(const std::string& link) {
  std::lock_guard lock(mutex_);
  if (std::find(watched_.begin(), watched_.end(), link) == watched_.end()) watched_.push_back(link);
}

void StoreWorker::SweepInboxes() {
  std::vector<std::string> links;
  {
    std::lock_guard lock(mutex_);
    links = watched_;
  }
  // A link's count as it stands before this process sweeps anything for it: only what expires
  // from then on is told.
  for (const std::string& link : links) {
    if (expiredSeen_.count(link)) continue;
    std::uint64_t count = 0;
    if (!store_->ExpiredReports(link, count)) return Down();
    expiredSeen_[link] = count;
  }
  if (!store_->SweepInboxes(Now())) return Down();
  for (const std::string& link : links) {
    std::uint64_t count = 0;
    if (!store_->ExpiredReports(link, count)) return Down();
    std::uint64_t& seen = expiredSeen_[link];
    if (count > seen && options_.expired) {
      post_([expired = options_.expired, link, added = count - seen, count] { expired(link, added, count); });
    }
    seen = std::max(seen, count);
  }
}

void StoreWorker::Deliver(InboxPut put, std::function<void(bool)> done) {
  Add(DeliverJob{std::move(put), std::move(done)});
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
  // The reason is copied now, on the store's thread, since the posted call runs later, when the
  // store may hold another error. Health hears of an outage once, however many retries fail.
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
        inboxSweepAt_ = Clock::now() + options_.inboxSweep;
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
    if (usable_ && Clock::now() >= inboxSweepAt_) {
      inboxSweepAt_ = Clock::now() + options_.inboxSweep;
      SweepInboxes();
    }

    std::vector<WriteJob> writes;
    std::vector<DeliverJob> deliveries;
    std::vector<FindJob> finds;
    std::optional<Job> other;
    {
      std::unique_lock lock(mutex_);
      const auto until = usable_ ? std::min(sweepAt_, inboxSweepAt_) : retryAt_;
      wake_.wait_until(lock, until, [this] { return stop_ || !jobs_.empty(); });
      if (stop_) {
        lock.unlock();
        WriteRest();
        return;
      }
      if (jobs_.empty()) continue;
      TakeWrites(writes);
      // Deliveries that wait together go together, up to a pipeline of a moderate size.
      constexpr std::size_t kMaxDeliveries = 512;
      while (writes.empty() && !jobs_.empty() && deliveries.size() < kMaxDeliveries &&
             std::holds_alternative<DeliverJob>(jobs_.front())) {
        deliveries.push_back(std::move(std::get<DeliverJob>(jobs_.front())));
        jobs_.pop_front();
      }
      // So do lookups: a burst of receipts costs one round trip to Redis, not one each. No
      // write comes between them, so each still sees every write made before it.
      constexpr std::size_t kMaxFinds = 512;
      while (writes.empty() && deliveries.empty() && !jobs_.empty() && finds.size() < kMaxFinds &&
             std::holds_alternative<FindJob>(jobs_.front())) {
        finds.push_back(std::move(std::get<FindJob>(jobs_.front())));
        jobs_.pop_front();
      }
      if (writes.empty() && deliveries.empty() && finds.empty()) {
        other = std::move(jobs_.front());
        jobs_.pop_front();
      }
      if ((!writes.empty() || !deliveries.empty()) && usable_) ++transactions_;
    }
    if (!writes.empty()) {
      RunWrites(writes);
    } else if (!deliveries.empty()) {
      RunDeliveries(deliveries);
    } else if (!finds.empty()) {
      RunFinds(finds);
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
    // The first write is taken whatever its size; otherwise one above the limit would stay at the
    // front for ever.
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
  // Takes out the whole run, then puts back what was passed over, last first, so it keeps its
  // order. With a 10 KiB change, a 1 KiB write waited for and another 10 KiB change, the 1 KiB
  // goes first; the next turn takes one change, as both together exceed 16 KiB.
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

void StoreWorker::WriteRest() {
  // Only the writes, and only to a store that works: nothing waits for their handlers now, but
  // what they hold (removals and acknowledgements of what was raised) is better written.
  std::vector<WriteJob> writes;
  {
    std::lock_guard lock(mutex_);
    for (Job& job : jobs_) {
      if (auto* write = std::get_if<WriteJob>(&job)) {
        write->done = nullptr;
        writes.push_back(std::move(*write));
      }
    }
    jobs_.clear();
  }
  if (!usable_ || writes.empty()) return;
  std::size_t used = 0;
  bool readable = true;
  for (const WriteJob& job : writes) readable = DecodeOps(job.ops, decoded_, used) && readable;
  for (std::size_t i = 0; i < used; ++i) {
    if (auto* put = std::get_if<PutMessage>(&decoded_[i])) put->message.recipient = hasher_.Digest(put->number);
  }
  if (readable) store_->Write(std::span<const StoreOp>(decoded_.data(), used));
}

void StoreWorker::RunDeliveries(std::vector<DeliverJob>& jobs) {
  bool delivered = false;
  if (usable_) {
    puts_.clear();
    for (DeliverJob& job : jobs) puts_.push_back(std::move(job.put));
    delivered = store_->Deliver(puts_);
    if (!delivered) Down();
    puts_.clear();
  }
  for (DeliverJob& job : jobs) {
    if (job.done) post_([done = std::move(job.done), delivered] { done(delivered); });
  }
}

void StoreWorker::RunFinds(std::vector<FindJob>& jobs) {
  std::vector<ReceiptStore::Lookup> lookups;
  lookups.reserve(jobs.size());
  for (const FindJob& job : jobs) lookups.push_back({&job.link, job.keys});
  std::vector<std::vector<Found>> found;
  const bool ok = usable_ && store_->FindMany(lookups, found);
  if (usable_ && !ok) Down();
  found.resize(jobs.size());
  struct Answer {
    std::function<void(bool, std::vector<Found>)> done;
    std::vector<Found> found;
  };
  std::vector<Answer> answers;
  answers.reserve(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    std::vector<Found>& mine = found[i];
    if (!ok) mine.clear();
    if (ok && !jobs[i].recipient.empty()) {
      // An id the SMSC gave to a message for another number is not this receipt's.
      const std::uint64_t digest = hasher_.Digest(jobs[i].recipient);
      std::erase_if(mine, [&](const Found& f) { return f.message.recipient != 0 && f.message.recipient != digest; });
    }
    answers.push_back({std::move(jobs[i].done), std::move(mine)});
  }
  // One hand-over to the I/O thread for the lot, each answered in its order.
  post_([ok, answers = std::move(answers)]() mutable {
    for (Answer& a : answers) a.done(ok, std::move(a.found));
  });
}

void StoreWorker::RunOne(Job& job) {
  if (auto* find = std::get_if<FindJob>(&job)) {
    std::vector<FindJob> one;
    one.push_back(std::move(*find));
    RunFinds(one);
  } else if (auto* deliver = std::get_if<DeliverJob>(&job)) {
    std::vector<DeliverJob> one;
    one.push_back(std::move(*deliver));
    RunDeliveries(one);
  }
}

}  // namespace tavro::driver::store
