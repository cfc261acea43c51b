// Where messages awaiting their receipts are kept beyond one session: a backend that survives
// the process (an SQLite file) or serves several processes and hosts (Redis). Used from one
// thread at a time; every call may block on the disk or the network, so the driver calls it
// from its store thread only (StoreWorker).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "driver/store/StoredMessage.h"

namespace tavro::driver::store {

class ReceiptStore {
 public:
  virtual ~ReceiptStore() = default;

  // What the store is, for messages: "the SQLite file /home/u/...", "Redis at host:6379/0".
  // Never holds a password.
  virtual std::string Describe() const = 0;

  // Opens or reconnects. Each call below first needs a successful Open; after a failure,
  // Open again. On failure, Error() says what happened in words a user can act on. A
  // successful Open has read the store's recipient key (RecipientDigest.h), made first by
  // whoever opened the store first.
  virtual bool Open() = 0;
  const std::string& RecipientKey() const { return recipientKey_; }
  virtual const std::string& Error() const = 0;

  // Writes the changes in one transaction (SQLite) or one pipeline (Redis).
  virtual bool Write(std::span<const StoreOp> ops) = 0;
  // The stored messages of that link with a part whose key is one of keys.
  virtual bool Find(const std::string& link, std::span<const std::string> keys, std::vector<Found>& found) = 0;
  // Makes to the owner of message if from still is; false with an empty Error() when it is
  // not (another instance took it first), false with an Error() when the store failed.
  virtual bool Claim(const StoredMessage& message, const std::string& from, const std::string& to) = 0;
  // Removes what has expired. SQLite needs this now and then; Redis expires entries itself.
  virtual bool Sweep(std::int64_t now) = 0;

  // Whether owners in other processes can be reached (Redis), and the reaching: listeners is
  // how many processes got the text (0: the owner is gone).
  virtual bool CanReachOwners() const { return false; }
  virtual bool Publish(const std::string& channel, const std::string& text, long long& listeners) {
    (void)channel;
    (void)text;
    listeners = 0;
    return false;
  }

 protected:
  std::string recipientKey_;
};

}  // namespace tavro::driver::store
