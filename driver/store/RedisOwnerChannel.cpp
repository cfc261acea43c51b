#include "driver/store/RedisOwnerChannel.h"

#include <hiredis/hiredis.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tavro::driver::store {

RedisOwnerChannel::RedisOwnerChannel(RedisAddress address, std::string channel,
                                     std::function<void(std::string)> received, std::chrono::milliseconds retry)
    : address_(std::move(address)),
      channel_(std::move(channel)),
      received_(std::move(received)),
      retry_(retry),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  thread_ = std::thread([this] { Run(); });
}

RedisOwnerChannel::~RedisOwnerChannel() {
  stop_ = true;
  const std::uint64_t one = 1;
  if (wake_ >= 0 && write(wake_, &one, sizeof one) < 0) {
    // The thread also looks at stop_ at least once per retry interval.
  }
  thread_.join();
  if (wake_ >= 0) close(wake_);
}

bool RedisOwnerChannel::Subscribe(RedisConnection& connection) {
  if (!connection.Connect()) return false;
  Reply reply = connection.Command({"SUBSCRIBE", channel_});
  return reply && reply->type == REDIS_REPLY_ARRAY;
}

void RedisOwnerChannel::Run() {
  RedisConnection connection(address_);
  while (!stop_) {
    if (!connection.Connected()) {
      subscribed_ = false;
      if (!Subscribe(connection)) {
        connection.Close();
        pollfd wait{wake_, POLLIN, 0};
        poll(&wait, 1, static_cast<int>(retry_.count()));
        continue;
      }
      subscribed_ = true;
    }
    // Whatever the last read brought may hold several messages.
    while (Reply reply = connection.TakeBuffered()) {
      if (reply->type == REDIS_REPLY_ARRAY && reply->elements == 3 && ReplyText(reply->element[0]) == "message") {
        received_(ReplyText(reply->element[2]));
      }
    }
    if (!connection.Connected()) continue;
    pollfd waits[2] = {{connection.Socket(), POLLIN, 0}, {wake_, POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) continue;
    if (waits[1].revents != 0) break;
    if (waits[0].revents != 0 && !connection.ReadAvailable()) connection.Close();
  }
  // Said goodbye before the connection closes, so that a publisher counts this process out at
  // once rather than whenever Redis notices the closed socket.
  if (connection.Connected()) {
    connection.Append({"UNSUBSCRIBE", channel_});
    for (int i = 0; i < 1000; ++i) {
      Reply reply = connection.NextReply();
      if (!reply ||
          (reply->type == REDIS_REPLY_ARRAY && reply->elements == 3 && ReplyText(reply->element[0]) == "unsubscribe")) {
        break;
      }
    }
  }
  subscribed_ = false;
}

}  // namespace tavro::driver::store
