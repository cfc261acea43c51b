// One receipt store as the I/O thread uses it: the store's thread, the changes of one turn of
// the I/O loop gathered into one transaction or pipeline, whether the store works right now,
// and (with Redis) the channel on which this process hears of receipts for its messages.
// I/O thread only, but for construction.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/store/BuiltStores.h"
#include "driver/store/StoreWorker.h"
#if TAVRO_WITH_REDIS
#include "driver/store/RedisOwnerChannel.h"
#endif

namespace tavro::driver {

class StoreLink {
 public:
  // Told when the store stops or starts working: why, in words for the host, or empty.
  using HealthListener = std::function<void(bool usable, const std::string& why)>;

  // post runs a handler on the I/O thread from any thread (and drops it once the I/O loop is
  // being torn down).
  StoreLink(asio::io_context& io, store::StoreWorker::Post post, std::unique_ptr<store::ReceiptStore> backend,
            std::chrono::milliseconds retry);
  ~StoreLink();
  StoreLink(const StoreLink&) = delete;
  StoreLink& operator=(const StoreLink&) = delete;

#if TAVRO_WITH_REDIS
  // Listens on this process's channel (Redis only); received runs on the I/O thread.
  void Listen(const store::RedisAddress& address, const std::string& channel,
              std::function<void(std::string)> received);
#endif

  const std::string& Description() const { return worker_->Description(); }
  bool CanReachOwners() const { return worker_->CanReachOwners(); }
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
  void Claim(store::StoredMessage message, std::string from, std::string to,
             std::function<void(store::StoreWorker::ClaimResult)> done);
  void Publish(std::string channel, std::string text, std::function<void(bool ok, long long listeners)> done);

  // Listeners of the store's health, by a key of their choosing.
  void Watch(const void* key, HealthListener listener);
  void Unwatch(const void* key);

 private:
  struct Waiting;
  void Flush();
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
  std::unique_ptr<store::StoreWorker> worker_;
#if TAVRO_WITH_REDIS
  std::unique_ptr<store::RedisOwnerChannel> channel_;
#endif
};

}  // namespace tavro::driver
