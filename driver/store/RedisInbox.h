// The owners' inboxes in Redis: a stream per owner, read through a consumer group of its own,
// so that what was read and never acknowledged (its reader was killed before its component
// raised it) is read again by the owner's next run, and nothing waits on a channel that loses
// it when nobody listens.
//
//   tavroclient:inbox:{<digest of the owner's name>}   stream: "r" the report, "x" when it
//                                                        expires unread, "l" its link
//
// The group and its one consumer are both called "owner": one process at a time is the owner
// of a name (OwnerLock), and a restarted one reads, as that consumer, first what was delivered
// to it and never acknowledged, then what is new. An entry leaves with XACK and XDEL once its
// report was raised.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "driver/store/InboxSource.h"
#include "driver/store/RedisConnection.h"

struct redisReply;

namespace tavro::driver::store {

// The stream of an owner's inbox (one hash slot, so that a Redis Cluster can hold it).
std::string RedisInboxKey(const std::string& owner);
inline constexpr const char* kRedisInboxGroup = "owner";

class RedisInboxSource final : public InboxSource {
 public:
  explicit RedisInboxSource(RedisAddress address);
  ~RedisInboxSource() override;

  bool Open() override;
  const std::string& Error() const override { return error_; }
  bool Read(std::span<InboxCursor> cursors, std::size_t max, std::chrono::milliseconds wait,
            std::vector<InboxEntry>& out) override;
  void Interrupt() override;

 private:
  bool Fail();
  // The reply of one XREADGROUP: its reports into out, the entries that are none into gone;
  // false (with Error()) when Redis refused.
  bool TakeEntries(const redisReply* reply, InboxCursor& cursor, std::vector<InboxEntry>& out,
                   std::vector<std::string>& gone);

  RedisConnection connection_;
  std::string error_;
  std::mutex mutex_;  // for wake_
  int wake_ = -1;     // a second descriptor of the connection's socket, for Interrupt
  std::atomic<bool> stopped_{false};
};

}  // namespace tavro::driver::store
