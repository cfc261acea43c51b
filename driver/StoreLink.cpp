#include "driver/StoreLink.h"

namespace tavro::driver {
namespace {

const std::string& KeyOf(const store::StoreOp& op) {
  if (const auto* put = std::get_if<store::PutMessage>(&op)) return put->message.message;
  if (const auto* update = std::get_if<store::UpdateMessage>(&op)) return update->message;
  return std::get<store::RemoveMessage>(op).message;
}

}  // namespace

StoreLink::StoreLink(store::StoreWorker::Post post, std::unique_ptr<store::ReceiptStore> backend,
                     std::chrono::milliseconds retry)
    : post_(std::move(post)), alive_(std::make_shared<StoreLink*>(this)) {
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
  channel_.reset();
  worker_.reset();
}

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

void StoreLink::Add(store::StoreOp op, std::function<void(bool)> done) {
  const std::string& key = KeyOf(op);
  auto it = pending_.find(key);
  const bool replaces = it != pending_.end() && !std::holds_alternative<store::PutMessage>(batch_[it->second]) &&
                        !std::holds_alternative<store::PutMessage>(op);
  if (replaces) {
    batch_[it->second] = std::move(op);  // an update or removal that supersedes the one waiting
  } else {
    pending_[key] = batch_.size();
    batch_.push_back(std::move(op));
  }
  if (done) dones_.push_back(std::move(done));
  if (flushPosted_) return;
  flushPosted_ = true;
  std::weak_ptr<StoreLink*> alive = alive_;
  post_([alive] {
    if (auto self = alive.lock()) (*self)->Flush();
  });
}

void StoreLink::Flush() {
  flushPosted_ = false;
  pending_.clear();
  if (batch_.empty()) return;
  std::vector<store::StoreOp> ops;
  ops.swap(batch_);
  std::vector<std::function<void(bool)>> dones;
  dones.swap(dones_);
  worker_->Write(std::move(ops), [dones = std::move(dones)](bool stored) {
    for (const auto& done : dones) done(stored);
  });
}

void StoreLink::Find(std::string link, std::vector<std::string> keys,
                     std::function<void(bool, std::vector<store::Found>)> done) {
  Flush();  // a lookup sees the changes made before it
  worker_->Find(std::move(link), std::move(keys), std::move(done));
}

void StoreLink::Claim(store::StoredMessage message, std::string from, std::string to,
                      std::function<void(store::StoreWorker::ClaimResult)> done) {
  Flush();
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
