// The channel through which other processes hand this process the receipts of messages it
// sent: a subscription on its own connection and thread, reconnecting when Redis goes away.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "driver/store/RedisConnection.h"

namespace tavro::driver::store {

class RedisOwnerChannel {
 public:
  // received is called on the channel's thread with each text published to channel.
  RedisOwnerChannel(RedisAddress address, std::string channel, std::function<void(std::string)> received,
                    std::chrono::milliseconds retry = std::chrono::milliseconds(1000));
  ~RedisOwnerChannel();  // unsubscribes and joins the thread
  RedisOwnerChannel(const RedisOwnerChannel&) = delete;
  RedisOwnerChannel& operator=(const RedisOwnerChannel&) = delete;

  // Whether the subscription stands right now (a publisher then counts this process).
  bool Subscribed() const { return subscribed_; }

 private:
  void Run();
  bool Subscribe(RedisConnection& connection);

  RedisAddress address_;
  std::string channel_;
  std::function<void(std::string)> received_;
  std::chrono::milliseconds retry_;
  int wake_ = -1;  // eventfd: written to stop the thread
  std::atomic<bool> stop_{false};
  std::atomic<bool> subscribed_{false};
  std::thread thread_;
};

}  // namespace tavro::driver::store
