// A session's receipts: its own tracker, and the ways a receipt reaches the message it names
// when that message is not this session's own. In order: this session's tracker, another
// session of the same link in this process, then the receipt store (when there is one), where
// the entry names its owner, a stable name (OwnerName.h): the instance of this process that
// holds the name raises it, and for any other owner the receipt goes into that owner's inbox
// in the store, where the process that holds the name (or its next run) reads it. No instance
// raises a report for a message another owner sent. An entry goes into the store before its
// message's "sendSuccess", and leaves it once its owner has reported it in full.
// I/O thread only, but for construction.
#pragma once

#include <array>
#include <asio.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/Config.h"
#include "driver/NotificationBacklog.h"
#include "driver/ReceiptDirectory.h"
#include "driver/ReceiptTracker.h"
#include "driver/StoreLink.h"
#include "driver/store/StoreOpCodec.h"
#include "driver/store/StoredMessage.h"

namespace tavro::driver {

class ReceiptBook final : private ReceiptTracker::Listener,
                          private StoreLink::Waiter,
                          private ReceiptDirectory::Member {
 public:
  using Handle = ReceiptTracker::Handle;
  using Report = ReceiptTracker::Report;
  using Clock = ReceiptTracker::Clock;

  // Where a book's reports and troubles go: its session's notifications.
  class Sink {
   public:
    virtual ~Sink() = default;
    // False when the instance's component is gone: the report was not raised.
    virtual bool RaiseReport(const Report& report, const std::string& originator, const std::string& recipient) = 0;
    // The entry of message (the session's key) is on its way to the store: its "sendSuccess"
    // keeps its place among the notifications until Persisted, and the reports raised
    // meanwhile wait behind it.
    virtual void Persisting(std::uint64_t message) = 0;
    // The message of an Accepted entry may now be reported sent.
    virtual void Persisted(std::uint64_t message, const std::string& detail) = 0;
    // The store cannot be used: told once each time it stops working.
    virtual void StoreTrouble(const std::string& text) = 0;
    // Writes the answer to a receipt that was held, once what trail noted was taken.
    virtual void Answer(NotificationBacklog::Trail& trail, HeldAnswer answer) = 0;
    // Half of receipt_max_held receipts wait for the store (crowded), or a quarter no more:
    // the links are read, or not.
    virtual void LookupsCrowded(bool crowded) = 0;
    // Reports of the link's messages expired unread in the store (their owner never came
    // back): told at most once a minute.
    virtual void ReportsExpired(const std::string& text) = 0;
  };

  // instance: the component's instance number, which the default owner name carries (negative:
  // none, and the book takes the first number free).
  ReceiptBook(asio::io_context& io, const Config& config, Sink& sink, std::int32_t instance = -1);
  ~ReceiptBook() override;
  ReceiptBook(const ReceiptBook&) = delete;
  ReceiptBook& operator=(const ReceiptBook&) = delete;

  ReceiptTracker& Tracker() { return tracker_; }
  const ReceiptTracker& Tracker() const { return tracker_; }

  // The link's settings at "connect": they choose the store (opened here, or changed when
  // receipt_store changed), the owner name (the links file's owner) and how long entries are
  // kept.
  void SetConfig(const Config& config);
  // The identity of the bound link (store::LinkIdentity): entries are stored under it, and the
  // other books of this process with the same one share receipts with this one.
  void SetIdentity(std::string link);

  // Part index's submit_sm_resp carried messageId: as the tracker's AddPart, and receipts for
  // it that other sessions of the link hold apply too.
  void AddPart(Handle handle, std::size_t index, std::string_view messageId);
  // Every part of handle's message was accepted, with these ids (as the SMSC wrote them).
  // The sink's Persisted(message, detail) comes once the entry is stored (at once without a
  // store, and also when the store failed), and the reports its receipts amount to so far
  // after it: with a store, Persisting and those reports come at once, Persisted later.
  void Accepted(Handle handle, const std::vector<std::string>& ids, const std::string& originator,
                const std::string& recipient, std::uint64_t message, const std::string& detail);

  // A receipt that came on this session's link.
  void OnReceipt(ReceiptTracker::Ids ids, std::uint8_t state, bool heldAllowed, const std::string& originator,
                 const std::string& recipient);

  // The session's component is gone (or the instance is): the book lets go of its owner name,
  // and its memory matches no receipt any more. Receipts for its messages then go into its
  // owner's inbox in the store, for a later holder of the name (without a store, nobody is
  // there to raise them).
  void Retire();
  bool Retired() const { return retired_; }

  // ---- For the directory and the other books ----
  // The owner name its entries carry (empty until SetConfig has chosen one).
  const std::string& OwnerName() const { return owner_; }
  const std::string& KeyPrefix() const override { return keyPrefix_; }
  const std::string& LinkKey() const override { return link_; }
  const StoreLink* Store() const override { return store_.get(); }
  // The receipt applied here if it names one of this tracker's messages; number is the
  // RecipientHash of originator.
  bool TryHere(ReceiptTracker::Ids ids, std::uint8_t state, std::uint64_t number, const std::string& originator,
               const std::string& recipient);
  // This book holds message's owner name: its receipt applies here, taken in from the store if
  // need be. The answer of the trail under way (the SMSC's, or an inbox entry's) waits for it.
  void Own(const store::StoredMessage& message, std::size_t part, std::uint8_t state, const std::string& originator,
           const std::string& recipient);
  // A report read from this book's inbox: raised here, and acknowledged once it was.
  void FromInbox(const store::InboxEntry& entry) override;
  // Reports of this book's link expired unread in the store: added since the last time, total
  // so far (every process's). Told to the sink, at most once a minute.
  void ReportsExpired(std::uint64_t added, std::uint64_t total) override;

 private:
  ReceiptBook& Book() override { return *this; }

  struct Pending;  // a receipt waiting for the store
  // An accepted message whose entry is on its way to the store.
  struct Persisting {
    std::uint64_t message;
    std::string detail;
  };

  // An answer that waits for something the store does: the trail under way hands it over
  // (Trail::Defer), the store's result decides it.
  struct AnswerWait;

  void Stored(std::size_t puts, bool stored) override;
  // Raises the report through this book's session; false when its component is gone.
  bool Raise(const Report& report, const std::string& originator, const std::string& recipient);
  // Runs apply (a change of the tracker that yields reports) and raises what it yields; the
  // store hears of what it changed only once the reports were raised. False when the component
  // was found gone.
  template <typename Apply>
  bool ApplyAndRaise(Apply&& apply, const std::string& originator, const std::string& recipient);
  void TakeName();
  void ReleaseName();
  void TellExpired();
  void RaiseReady(Handle handle, const std::string& originator, const std::string& recipient);
  void PartTexts(const std::vector<ReceiptTracker::Part>& parts);
  // The key of handle's entry in the store, good until the next call.
  std::string_view KeyView(Handle handle);

  void Changed(Handle handle, std::uint32_t tag, const std::vector<ReceiptTracker::Part>& parts,
               bool transmitted) override;
  bool HeldEnded(std::uint64_t serial, HeldEnd how) override;
  // The answer of a held receipt that will not be matched here: ESME_RX_T_APPN, counted and
  // told, so that the SMSC sends it again.
  void Refuse(HeldAnswer answer, const char* why);
  std::size_t LookupsCrowdedAt() const;
  void LookupDone();
  void Finished(Handle handle, std::uint32_t tag, const std::vector<ReceiptTracker::Part>& parts) override;

  void Lookup(std::shared_ptr<Pending> pending);
  void OnFound(std::shared_ptr<Pending> pending, bool ok, std::vector<store::Found> found);
  // The receipt for message goes to its owner: the book that holds the name here, or its inbox.
  void Route(const store::StoredMessage& message, std::size_t part, std::uint8_t state, const std::string& originator,
             const std::string& recipient);
  // Takes message in from the store as it stands there (unless it is in memory already) and
  // applies the receipt; false when its component is gone.
  bool TakeIn(const store::StoredMessage& message, std::size_t part, std::uint8_t state, const std::string& originator,
              const std::string& recipient);
  void OnStoreHealth(bool usable, const std::string& why);
  std::string KeyOf(Handle handle);
  Handle HandleOfKey(const std::string& key) const;
  std::uint32_t LinkTag(const std::string& link);

  asio::io_context& io_;
  Config config_;
  Sink& sink_;
  ReceiptTracker tracker_;
  std::shared_ptr<ReceiptDirectory> directory_;
  const std::int32_t instance_;
  const std::string keyPrefix_;  // of this book's entries' keys, unique across runs
  std::string owner_;            // the owner name, while the book holds it
  bool reading_ = false;         // its inbox in store_
  std::string link_;
  std::vector<std::string> links_;  // the links of stored entries, by tag - 1
  bool entered_ = false;
  bool retired_ = false;
  std::string storeSetting_;  // receipt_store and redis_password_file of store_
  bool storeOpened_ = false;
  std::shared_ptr<StoreLink> store_;
  bool toldTrouble_ = false;
  std::size_t lookups_ = 0;  // receipts waiting for the store
  bool lookupsCrowded_ = false;
  std::map<std::string, Handle> adopted_;      // key of an entry taken in -> its handle here
  std::map<Handle, std::string> adoptedKeys_;  // and back
  std::deque<Persisting> persisting_;          // in the order they went to the store
  std::vector<store::PartText> partTexts_;     // used again for every change
  bool deferring_ = false;                     // changes go to deferred_ (ApplyAndRaise)
  std::string deferred_;
  std::array<char, 64> keyText_{};  // the key prefix, then a handle's digits
  std::string key_;                 // the same, for a prefix too long for it
  // The answers of held receipts, by their serial: written once the receipt found its message,
  // or with ESME_ROK once it is known to match none, or refused when it could not be looked
  // for (asked: the store, if any, was asked; pending: its lookups, while they go on).
  struct HeldWait {
    HeldAnswer answer;
    bool asked = false;
    std::shared_ptr<Pending> pending;
  };
  std::map<std::uint64_t, HeldWait> heldAnswers_;
  std::uint64_t expiredUntold_ = 0;  // reports that expired unread, not told yet
  std::uint64_t expiredTotal_ = 0;
  std::optional<Clock::time_point> expiredTold_;
  asio::steady_timer expiredDue_;
  std::uint64_t refused_ = 0;  // receipts answered ESME_RX_T_APPN, since the start
  std::uint64_t refusedUntold_ = 0;
  std::optional<Clock::time_point> refusedNotice_;
  std::shared_ptr<ReceiptBook*> alive_;         // handlers of the store's answers check it
  std::shared_ptr<StoreLink::Waiter*> waiter_;  // the same, for the store's batches
};

}  // namespace tavro::driver
