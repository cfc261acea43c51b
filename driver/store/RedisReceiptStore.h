// The receipt store in Redis, for several processes or hosts sending on one account: entries
// expire with Redis's own TTLs, and the owner of an entry is reached through a channel of its
// process (RedisOwnerChannel).
//
//   tavroclient:i:<length>:<link>:<key>      hash: "<part>:<message>" -> the entry, for each part
//                                            with that key (several when an SMSC reuses ids)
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
  bool Find(const std::string& link, std::span<const std::string> keys, std::vector<Found>& found) override;
  bool Claim(const StoredMessage& message, const std::string& from, const std::string& to) override;
  bool Sweep(std::int64_t) override { return true; }
  bool CanReachOwners() const override { return true; }
  bool Publish(const std::string& channel, const std::string& text, long long& listeners) override;

 private:
  bool Fail();
  // Reads n pipelined replies; false at the first that failed or was an error.
  bool Replies(std::size_t n, const char* doing);

  RedisConnection connection_;
  std::string error_;
};

// The channel an owner's process listens on.
std::string OwnerChannel(const std::string& processToken);

}  // namespace tavro::driver::store
