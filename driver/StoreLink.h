// One receipt store as the I/O thread uses it: the store's thread, the changes of one turn of
// the I/O loop gathered into one transaction or pipeline, whether the store works right now,
// and the inboxes of this process's owners: reports that other processes (or this one, for an
// owner not here) placed there, read on a thread of their own and acknowledged once raised.
// I/O thread only, but for construction.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "driver/NotificationBacklog.h"
#include "driver/store/InboxReader.h"
#include "driver/store/StoreWorker.h"

namespace tavro::driver {

class StoreLink {
 public:
  // Told when the store stops or starts working: why, in words for the host, or empty.
  using HealthListener = std::function<void(bool usable, const std::string& why)>;

  // post runs a handler on the I/O thread from any thread (and drops it once the I/O loop is
  // being torn down).
  // maxAge (receipt_max_age_s) sets how often the inboxes are swept of reports that expired
  // unread: a quarter of it, from once a second to once a minute.
  StoreLink(asio::io_context& io, store::StoreWorker::Post post, std::unique_ptr<store::ReceiptStore> backend,
            std::chrono::milliseconds retry, std::chrono::seconds maxAge = std::chrono::seconds(86400));
  ~StoreLink();
  StoreLink(const StoreLink&) = delete;
  StoreLink& operator=(const StoreLink&) = delete;

  const std::string& Description() const { return worker_->Description(); }
  bool Usable() const { return usable_; }
  const std::string& Trouble() const { return trouble_; }

  // Told how many of its puts a written batch held (or one that could not be written).
  class Waiter {
   public:
    virtual ~Waiter() = default;
    virtual void Stored(std::size_t puts, bool stored) = 0;
  };

  // New entries, in StoreOpCodec's form: append to Batch(), then call Added once per put
  // (waiter: whoever waits for it). The puts of one turn of the I/O loop go in one transaction
  // or pipeline, at once.
  std::string& Batch() { return batch_; }
  void Added(const std::weak_ptr<Waiter*>& waiter);
  // Changes of entries already put (updates, removals): append to Changes(), then call
  // ChangeAdded. They go within kChangeDelay, always after the puts before them, and an update
  // that a later change of its entry supersedes meanwhile is never written: a message whose
  // receipts come close together costs one put and one removal.
  static constexpr std::chrono::milliseconds kChangeDelay{200};
  std::string& Changes() { return changes_; }
  void ChangeAdded();
  void Find(std::string link, std::vector<std::string> keys, std::string recipient,
            std::function<void(bool, std::vector<store::Found>)> done);
  // A report for an owner that is not in this process: into its inbox, where it waits for that
  // owner (another process, or a later run); delivered says whether it is there.
  void Deliver(store::InboxPut put, std::function<void(bool delivered)> done);

  // The inboxes this process reads: an owner's from its start once this process holds its name,
  // until Unread. What comes goes to the handler (one for the store: the directory's), which
  // says whether it took the entry; one it took is acknowledged through InboxAnswer.
  using InboxHandler = std::function<bool(const store::InboxEntry&)>;
  void OnInbox(InboxHandler handler) { inboxHandler_ = std::move(handler); }
  void Read(const std::string& owner);
  void Unread(const std::string& owner);
  // The answer that acknowledges entry, to be written once what it caused was raised: with
  // ESME_ROK it leaves the inbox, with any other status it stays for a later run of its owner.
  HeldAnswer InboxAnswer(const store::InboxEntry& entry);

  // Reports of the link that expired unread in the store from now on (every process's count)
  // go to the handler: how many since the last time, and how many so far.
  using ExpiredHandler = std::function<void(const std::string& link, std::uint64_t added, std::uint64_t total)>;
  void OnExpired(ExpiredHandler handler) { expiredHandler_ = std::move(handler); }
  void WatchExpired(const std::string& link) { worker_->WatchExpired(link); }

  // Listeners of the store's health, by a key of their choosing.
  void Watch(const void* key, HealthListener listener);
  void Unwatch(const void* key);

 private:
  struct Waiting;
  class Acks;
  void Flush();
  void OnRead(std::vector<store::InboxEntry> entries);
  void Acked(std::uint32_t token, bool raised);
  void FlushChanges();
  void OnHealth(bool usable, const std::string& why);

  store::StoreWorker::Post post_;
  std::shared_ptr<StoreLink*> alive_;  // handlers posted by the store's thread check it
  bool usable_ = true;                 // until the store says otherwise
  std::string trouble_;
  struct Waiting {
    std::weak_ptr<Waiter*> waiter;
    std::size_t puts;
  };
  asio::steady_timer changesDue_;
  bool changesArmed_ = false;
  std::string changes_;
  std::string batch_;
  std::vector<Waiting> waiting_;    // of batch_
  std::vector<std::string> spare_;  // buffers back from the store's thread
  std::vector<std::vector<Waiting>> spareWaiting_;
  bool flushPosted_ = false;
  std::unordered_map<const void*, HealthListener> watchers_;
  std::unique_ptr<store::InboxSource> inboxSource_;  // until the reader takes it
  InboxHandler inboxHandler_;
  ExpiredHandler expiredHandler_;
  std::shared_ptr<Acks> acks_;
  struct Acking {
    std::string owner, id;
  };
  std::unordered_map<std::uint32_t, Acking> acking_;  // inbox entries handed over, by token
  // Inbox entries handed over and not answered yet, and the last kRecentAcks acknowledged (their
  // XACK or DELETE may not be written yet): a reader that reads an inbox from its start again,
  // after the store was away, finds them there and must not raise them twice.
  static constexpr std::size_t kRecentAcks = 16384;
  std::unordered_set<std::string> handedOver_;
  std::unordered_set<std::string> recentAcks_;
  std::deque<std::string> recentAckOrder_;
  std::uint32_t nextToken_ = 0;
  bool ackFlushPosted_ = false;
  std::unique_ptr<store::StoreWorker> worker_;
  std::unique_ptr<store::InboxReader> reader_;  // made when the first owner's inbox is read
};

}  // namespace tavro::driver
