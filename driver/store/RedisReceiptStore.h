// The receipt store in Redis, for several processes or hosts sending on one account: entries
// expire with Redis's own TTLs, and a receipt for another owner's message goes into that
// owner's inbox (RedisInbox.h).
//
//   tavroclient:i:<length>:<link>:<key>      hash: "<part>:<message>" -> the entry, for each part
//                                            with that key (several when an SMSC reuses ids)
//
//   tavroclient:inboxes                      sorted set: the owners with an inbox, by their
//                                            reports' latest expiry (RedisInbox.h has the inboxes)
//   tavroclient:expired:{<link>}             string: reports of the link that expired unread
//
// A message costs two commands a part to put (HSET, EXPIREAT) and one to remove (HDEL).
#pragma once

#include <string>

#include "driver/store/ReceiptStore.h"
#include "driver/store/RedisConnection.h"

namespace tavro::driver::store {

class RedisReceiptStore final : public ReceiptStore {
 public:
  explicit RedisReceiptStore(RedisAddress address);

  std::string Describe() const override { return connection_.Address().Describe(); }
  bool Open() override;
  const std::string& Error() const override { return error_; }
  bool Write(std::span<const StoreOp> ops) override;
  bool Deliver(std::span<const InboxPut> puts) override;
  std::unique_ptr<InboxSource> OpenInboxSource() const override;
  bool Find(const std::string& link, std::span<const std::string> keys, std::vector<Found>& found) override;
  bool FindMany(std::span<const Lookup> lookups, std::vector<std::vector<Found>>& found) override;
  bool Sweep(std::int64_t) override { return true; }
  bool SweepInboxes(std::int64_t now) override;
  bool ExpiredReports(const std::string& link, std::uint64_t& count) override;

 private:
  bool Fail();
  // Reads n pipelined replies; false at the first that failed or was an error.
  bool Replies(std::size_t n, const char* doing);

  RedisConnection connection_;
  std::string error_;
};

}  // namespace tavro::driver::store
