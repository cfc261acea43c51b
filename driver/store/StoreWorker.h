// The receipt store's own thread: the I/O thread hands it writes, lookups and reports for other
// owners' inboxes and gets
// the results back as handlers on its io_context, so a slow disk or a distant Redis never
// holds up a link. Writes that are waiting when the thread comes round go in one transaction
// or pipeline. When the store fails, everything completes at once as not stored, the failure
// is told once, and the store is tried again in the background until it works.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "driver/store/ReceiptStore.h"
#include "driver/store/RecipientDigest.h"

namespace tavro::driver::store {

class StoreWorker {
 public:
  // Runs a handler on the I/O thread.
  using Post = std::function<void(std::function<void()>)>;
  // The store became unusable (with why, in words for the host) or usable again; on the I/O
  // thread.
  using Health = std::function<void(bool usable, const std::string& why)>;

  struct Options {
    std::chrono::milliseconds retry{30'000};  // how soon a failed store is tried again
    std::chrono::seconds sweep{600};          // how often expired entries are removed
    // Changes that could not be written while the store was down, kept (oldest dropped beyond
    // this) and written first once it works again, so that an outage leaves no gap.
    std::size_t keptWhileDown = 64 * 1024 * 1024;
    // How often the inboxes are swept of reports that expired unread, and how the links
    // watched (WatchExpired) hear of those counted since (on the I/O thread).
    std::chrono::milliseconds inboxSweep{60'000};
    std::function<void(const std::string& link, std::uint64_t added, std::uint64_t total)> expired;
  };

  StoreWorker(std::unique_ptr<ReceiptStore> store, Post post, Health health, Options options);
  // Finishes the job at hand and writes the writes still queued (to a store that works), without
  // their handlers; the other jobs still queued are dropped.
  ~StoreWorker();
  StoreWorker(const StoreWorker&) = delete;
  StoreWorker& operator=(const StoreWorker&) = delete;

  const std::string& Description() const { return description_; }

  // Thread-safe; each handler runs once, on the I/O thread, in the order the calls were made
  // (but see waitedFor). Write takes changes as StoreOpCodec writes them and gives the bytes
  // back with done, so that the caller uses their room again. Writes waitedFor (new entries
  // whose messages wait for them) go before the other writes queued earlier, which nothing
  // waits for and which only ever change entries put before them; never past a lookup or a
  // delivery.
  void Write(std::string ops, std::function<void(bool stored, std::string ops)> done, bool waitedFor = false);
  // The entries of link under keys, but for those whose recipient is not recipient (a receipt's
  // source address in RecipientText's form; empty: any).
  void Find(std::string link, std::vector<std::string> keys, std::string recipient,
            std::function<void(bool ok, std::vector<Found>)> done);
  // Writes a report into its owner's inbox; delivered says whether it is there. Reports that
  // wait together go in one transaction or pipeline. Not kept while the store is down: a
  // report that could not be delivered is the caller's to refuse, so that it comes again.
  void Deliver(InboxPut put, std::function<void(bool delivered)> done);

  // The link's reports that expire unread from now on are told through Options::expired.
  // Thread-safe.
  void WatchExpired(const std::string& link);

  // Jobs taken so far and transactions written, for tests and benchmarks.
  std::size_t Transactions() const;
  // Changes kept while the store was down and dropped beyond keptWhileDown, since the start.
  std::uint64_t DroppedWhileDown() const;

 private:
  struct WriteJob {
    std::string ops;
    std::function<void(bool, std::string)> done;
    bool waitedFor = false;
  };
  struct FindJob {
    std::string link;
    std::vector<std::string> keys;
    std::string recipient;
    std::function<void(bool, std::vector<Found>)> done;
  };
  struct DeliverJob {
    InboxPut put;
    std::function<void(bool)> done;
  };
  using Job = std::variant<WriteJob, FindJob, DeliverJob>;

  void Add(Job job);
  void Run();
  // The writes for the next transaction, taken from jobs_ (locked): see Write.
  void TakeWrites(std::vector<WriteJob>& writes);
  void RunWrites(std::vector<WriteJob>& jobs);
  void RunOne(Job& job);
  void RunDeliveries(std::vector<DeliverJob>& jobs);
  void RunFinds(std::vector<FindJob>& jobs);
  void WriteRest();
  // Sweeps the inboxes and tells the watched links what expired since the last time.
  void SweepInboxes();
  void Down();  // the store failed just now
  // Keeps changes that could not be written; writes what was kept, oldest first (false when
  // the store failed again).
  void Keep(const std::string& ops);
  bool WriteKept();
  std::int64_t Now() const;

  std::unique_ptr<ReceiptStore> store_;
  Post post_;
  Health health_;
  Options options_;
  const std::string description_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::vector<std::string> watched_;  // links whose expired reports are told
  bool stop_ = false;
  std::size_t transactions_ = 0;
  std::vector<StoreOp> decoded_;  // the store thread's, used again for every transaction
  std::vector<InboxPut> puts_;    // the same, for deliveries
  RecipientHasher hasher_;        // the store thread's, with the store's key

  // The store thread's own.
  std::deque<std::string> kept_;  // changes not written while the store was down, in order
  std::size_t keptBytes_ = 0;
  bool toldDropped_ = false;  // that kept changes were dropped, in this outage
  std::atomic<std::uint64_t> droppedWhileDown_{0};
  bool usable_ = false;
  bool toldDown_ = false;
  std::chrono::steady_clock::time_point retryAt_{};
  std::chrono::steady_clock::time_point sweepAt_{};
  std::chrono::steady_clock::time_point inboxSweepAt_{};
  std::map<std::string, std::uint64_t> expiredSeen_;  // by link: the count told up to

  std::thread thread_;  // last: it uses everything above
};

}  // namespace tavro::driver::store
