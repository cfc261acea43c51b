// One receipt store as the I/O thread uses it: the store's thread, the changes of one turn of
// the I/O loop gathered into one transaction or pipeline, whether the store works right now,
// and (with Redis) the channel on which this process hears of receipts for its messages.
// I/O thread only, but for construction.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "driver/store/RedisOwnerChannel.h"
#include "driver/store/StoreWorker.h"

namespace tavro::driver {

class StoreLink {
 public:
  // Told when the store stops or starts working: why, in words for the host, or empty.
  using HealthListener = std::function<void(bool usable, const std::string& why)>;

  // post runs a handler on the I/O thread from any thread (and drops it once the I/O loop is
  // being torn down).
  StoreLink(store::StoreWorker::Post post, std::unique_ptr<store::ReceiptStore> backend,
            std::chrono::milliseconds retry);
  ~StoreLink();
  StoreLink(const StoreLink&) = delete;
  StoreLink& operator=(const StoreLink&) = delete;

  // Listens on this process's channel (Redis only); received runs on the I/O thread.
  void Listen(const store::RedisAddress& address, const std::string& channel, std::function<void(std::string)> received);

  const std::string& Description() const { return worker_->Description(); }
  bool CanReachOwners() const { return worker_->CanReachOwners(); }
  bool Usable() const { return usable_; }
  const std::string& Trouble() const { return trouble_; }

  // A change for the store; done (if any) runs once it is written or could not be. Changes of
  // one turn of the I/O loop go together, and a later change of an entry replaces an earlier
  // one still waiting with it.
  void Add(store::StoreOp op, std::function<void(bool stored)> done = {});
  void Find(std::string link, std::vector<std::string> keys, std::function<void(bool, std::vector<store::Found>)> done);
  void Claim(store::StoredMessage message, std::string from, std::string to,
             std::function<void(store::StoreWorker::ClaimResult)> done);
  void Publish(std::string channel, std::string text, std::function<void(bool ok, long long listeners)> done);

  // Listeners of the store's health, by a key of their choosing.
  void Watch(const void* key, HealthListener listener);
  void Unwatch(const void* key);

 private:
  void Flush();
  void OnHealth(bool usable, const std::string& why);

  store::StoreWorker::Post post_;
  std::shared_ptr<StoreLink*> alive_;  // handlers posted by the store's thread check it
  bool usable_ = true;                 // until the store says otherwise
  std::string trouble_;
  std::vector<store::StoreOp> batch_;
  std::vector<std::function<void(bool)>> dones_;
  std::unordered_map<std::string, std::size_t> pending_;  // message key -> its change in batch_
  bool flushPosted_ = false;
  std::unordered_map<const void*, HealthListener> watchers_;
  std::unique_ptr<store::StoreWorker> worker_;
  std::unique_ptr<store::RedisOwnerChannel> channel_;
};

}  // namespace tavro::driver
