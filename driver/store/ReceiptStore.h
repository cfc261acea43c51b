// Where messages awaiting their receipts are kept beyond one session: a backend that survives
// the process (an SQLite file) or serves several processes and hosts (Redis). Used from one
// thread at a time; every call may block on the disk or the network, so the driver calls it
// from its store thread only (StoreWorker).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "driver/store/InboxSource.h"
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
  // Writes reports into their owners' inboxes, in one transaction or pipeline; they leave them
  // with an AckReport.
  virtual bool Deliver(std::span<const InboxPut> puts) = 0;
  // A reader of the inboxes with a connection of its own, for the inbox reader's thread.
  virtual std::unique_ptr<InboxSource> OpenInboxSource() const = 0;
  // The stored messages of that link with a part whose key is one of keys.
  virtual bool Find(const std::string& link, std::span<const std::string> keys, std::vector<Found>& found) = 0;
  // Several lookups at once, found[i] for the i-th: one after another unless the store can do
  // better (Redis sends them in one pipeline, one round trip for a burst of receipts).
  struct Lookup {
    const std::string* link;
    std::span<const std::string> keys;
  };
  virtual bool FindMany(std::span<const Lookup> lookups, std::vector<std::vector<Found>>& found) {
    found.resize(lookups.size());
    for (std::size_t i = 0; i < lookups.size(); ++i) {
      if (!Find(*lookups[i].link, lookups[i].keys, found[i])) return false;
    }
    return true;
  }
  // Removes what has expired. SQLite needs this now and then; Redis expires entries itself.
  virtual bool Sweep(std::int64_t now) = 0;
  // Removes the inbox entries that expired unread (their owner never came back) and adds them,
  // by link, to the store's count of such reports, which every process of the link reads.
  virtual bool SweepInboxes(std::int64_t now) = 0;
  // The count of reports of link that expired unread so far (0 when none ever did).
  virtual bool ExpiredReports(const std::string& link, std::uint64_t& count) = 0;

 protected:
  std::string recipientKey_;
};

}  // namespace tavro::driver::store
