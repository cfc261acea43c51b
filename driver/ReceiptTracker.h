// Correlates delivery receipts with the messages they report on, through the message ids of
// the submit responses, and turns the receipts of all parts of a message into one story:
// transmitted once, delivered when every part is, undeliverable as soon as one part fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/Clock.h"
#include "driver/IdIndex.h"
#include "driver/store/StoredMessage.h"
#include "smpp/Receipt.h"

namespace tavro::driver {

class ReceiptTracker {
 public:
  using Clock = IoClock;
  using Handle = std::uint64_t;

  struct Limits {
    std::size_t maxTracked = 250'000;
    std::chrono::seconds maxAge{24 * 3600};
    std::size_t maxHeld = 1'000;
    std::chrono::milliseconds hold{10'000};
    // Receipts dropped are told at most this often.
    std::chrono::seconds noticeInterval{60};
    // How the receipts write the ids, in their text and in receipted_message_id, when the link
    // says so; Auto learns it from the receipts that match.
    smpp::MessageIdBase textBase = smpp::MessageIdBase::Auto;
    smpp::MessageIdBase tlvBase = smpp::MessageIdBase::Auto;
  };

  struct Report {
    std::string callbackId;
    char code;  // '1' transmitted, '0' delivered, '2' undeliverable
  };

  // The two places a receipt names its message, kept apart because SMSCs often write them in
  // different bases; either may be empty.
  struct Ids {
    std::string_view tlv = {};   // receipted_message_id
    std::string_view text = {};  // "id:" of the receipt text
  };

  // Where the notice of dropped receipts goes; stderr when none is given.
  using NoticeSink = std::function<void(const std::string&)>;

  using PartState = store::PartState;
  struct Part {
    std::string id;  // normalised as written (MessageIdKeySet's first key); empty until answered
    std::uint64_t hash = 0;
    PartState state = PartState::None;
  };

  // Told what becomes of entries marked with a store tag (MarkStored), so that a copy kept
  // elsewhere can follow: a change of their parts' states or of the transmitted report, and
  // their end once reported in full or dropped. Entries that only age out or make room are
  // not told: the copy keeps them until its own expiry.
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void Changed(Handle handle, std::uint32_t tag, const std::vector<Part>& parts, bool transmitted) = 0;
    virtual void Finished(Handle handle, std::uint32_t tag, const std::vector<Part>& parts) = 0;
    // A held receipt is held no more: it applied to the message its response named, ran out
    // (it matched nothing), or made room for a newer one at receipt_max_held. Not told for
    // Release, whose caller knows. True when the listener still looks for the message of one
    // that ran out (in the receipt store) and counts it itself if it finds none.
    enum class HeldEnd { Applied, RanOut, Displaced };
    virtual bool HeldEnded(std::uint64_t serial, HeldEnd how) {
      (void)serial;
      (void)how;
      return false;
    }
  };

  explicit ReceiptTracker(Limits limits, NoticeSink notice = {});
  // New limits (a link's settings at "connect"); entries beyond them go as they are next looked at.
  void SetLimits(Limits limits) { limits_ = limits; }
  void SetListener(Listener* listener) { listener_ = listener; }

  // A message of that many parts is being submitted to recipient (RecipientHash; 0: unknown).
  // Receipts for it are reported only after Ready, so they never come before its "sendSuccess".
  Handle Open(std::string callbackId, std::size_t parts, Clock::time_point now, std::uint64_t recipient = 0);
  // Part index's submit_sm_resp carried messageId. Receipts held for that id apply now.
  void AddPart(Handle handle, std::size_t index, std::string_view messageId, Clock::time_point now);
  // The states of the receipts held for messageId from recipient (or from no known address),
  // in the order they came; they are no longer held.
  std::vector<std::uint8_t> TakeHeld(std::string_view messageId, std::uint64_t recipient = 0);
  // Every part was accepted: what the receipts so far amount to, in order.
  std::vector<Report> Ready(Handle handle);
  // The message failed: its receipts are not reported.
  void Drop(Handle handle);

  // A receipt with the message_state value. An id not known yet is held (when heldAllowed,
  // that is while submits are outstanding) until its submit response or until it is too old;
  // otherwise the receipt is dropped, counted and told on the notice sink. The same as
  // TryReceipt, then Unmatched when it matched nothing. recipient is the RecipientHash of the
  // receipt's source address, which is its message's destination (0: none given).
  std::optional<Report> OnReceipt(Ids ids, std::uint8_t messageState, bool heldAllowed, Clock::time_point now,
                                  std::uint64_t recipient = 0);
  // The receipt applied to the message it names here, if any: matched says whether one was.
  struct Outcome {
    bool matched = false;
    std::optional<Report> report;
  };
  Outcome TryReceipt(Ids ids, std::uint8_t messageState, std::uint64_t recipient = 0);
  // A receipt that matched nothing anywhere: held or dropped, as OnReceipt says. Returns the
  // held receipt's serial, 0 when it was dropped.
  std::uint64_t Unmatched(Ids ids, std::uint8_t messageState, bool heldAllowed, Clock::time_point now,
                          std::uint64_t recipient = 0);
  // Lets go of a held receipt that found its message another way; false when it is no longer
  // held (its response came and it applied, or it ran out).
  bool Release(std::uint64_t serial);
  bool IsHeld(std::uint64_t serial) const;

  // An entry kept elsewhere (after a restart, or sent by another session) taken in: ready at
  // once, with its parts' ids and states and whether "transmitted" was reported.
  Handle Adopt(std::string callbackId, const std::vector<store::StoredPart>& parts, bool transmittedReported,
               Clock::time_point now, std::uint64_t recipient = 0);
  // Applies a receipt to part of that entry, as TryReceipt does when it matched it.
  std::optional<Report> ApplyTo(Handle handle, std::size_t part, std::uint8_t messageState);
  // Marks the entry as kept elsewhere under tag (non-zero), for the Listener.
  void MarkStored(Handle handle, std::uint32_t tag);
  bool IsLive(Handle handle) const;
  // The entry's parts and report state; null for a handle no longer tracked.
  const std::vector<Part>* Parts(Handle handle) const;
  bool TransmittedReported(Handle handle) const;
  const std::string* CallbackId(Handle handle) const;
  // The recipient's hash the entry was opened with (0 for none or a handle no longer tracked).
  std::uint64_t Recipient(Handle handle) const;

  // Drops what is too old or beyond the limits.
  void Expire(Clock::time_point now);
  // When the oldest held receipt runs out, if any is held.
  std::optional<Clock::time_point> NextHeldExpiry() const;

  std::size_t TrackedCount() const { return live_; }
  // Entries remembered in the order of their age, ended ones included until they are passed
  // over: a bounded multiple of TrackedCount, whatever the rate and however old the oldest.
  std::size_t RememberedCount() const { return order_.size(); }
  std::size_t HeldCount() const { return heldCount_; }
  // Receipts that matched no message, since the start.
  std::uint64_t DroppedCount() const { return dropped_; }

 private:
  // Which of a receipt's ids was read; each learns the SMSC's base on its own.
  enum Source : std::uint8_t { kTlv, kText, kSources };
  // Entries live in slots that are used again, so a message costs no allocation once the
  // tracker has warmed up; a handle names a slot and how often it was used.
  struct Entry {
    std::uint32_t generation = 0;
    bool live = false;
    std::string callbackId;
    std::vector<Part> parts;
    std::size_t delivered = 0;
    bool sawEnroute = false;
    bool failed = false;
    bool transmittedReported = false;
    bool ready = false;
    std::uint32_t storeTag = 0;
    std::uint64_t recipient = 0;  // RecipientHash; 0: matches a receipt from any address
    std::uint64_t serial = 0;     // the order of submits: the newest to a recipient wins
  };
  // A part in the index: its entry's slot and its place in the message.
  struct Target {
    std::uint32_t slot = 0;
    std::uint32_t part = 0;
    bool operator==(const Target&) const = default;
  };
  struct Held {
    std::uint64_t serial;
    smpp::MessageIdKeySet keys[kSources];
    std::uint8_t state;
    Clock::time_point at;
    std::uint64_t recipient = 0;
    bool used = false;
  };
  // A held receipt in its index: serial * kSources + the source whose id it is.
  using HeldRef = std::uint64_t;
  // How often this source's receipt ids matched a submit id as written, and how often only in
  // the other base.
  struct BaseVotes {
    std::size_t same = 0;
    std::size_t other = 0;
    bool lastOther = false;  // what the latest vote said, for a tie
  };

  Entry* Lookup(Handle handle);
  const Entry* Lookup(Handle handle) const;
  Handle HandleOf(std::uint32_t slot) const;
  std::uint32_t NewEntry(std::string callbackId, std::size_t parts, Clock::time_point now, std::uint64_t recipient);
  // Records the state of one part; returns the report it causes once the message is ready.
  std::optional<Report> Apply(std::uint32_t slot, std::size_t part, std::uint8_t messageState);
  // finished: reported in full or dropped, so the listener hears of it; else it only makes room.
  void Remove(std::uint32_t slot, bool finished = true);
  void Unindex(std::uint32_t slot, std::size_t part);
  void Unhold(Held& held);
  // A held receipt that never found its message (ran out, or made room at the bound).
  void Discard(Held& held, Clock::time_point now, Listener::HeldEnd how);
  void CountDropped(std::string_view id, Clock::time_point now);
  void Tell(Clock::time_point now);

  // The part a receipt id names. Each message id is indexed once, as written; a receipt id is
  // looked up under each of its readings, which finds every message it may mean ("10" may be
  // ten or sixteen). Only messages to the receipt's source address count (an SMSC hands its
  // ids out again), and of those to one recipient under one reading the newest submit. An id
  // that matches under one reading only is that message, and such matches teach the source's
  // base; when both readings name messages, the base the source has shown decides (one match
  // shows it), and until it has shown one the id is taken as written.
  std::optional<Target> Find(const smpp::MessageIdKeySet& receiptKeys, Source source, std::uint64_t recipient);
  // The same for a source whose base the link states: the id is read in that base only, and
  // names the message whose id has that value, written in either base; should two fit, the one
  // written the way the link's submit responses write theirs.
  std::optional<Target> FindInBase(std::string_view id, smpp::MessageIdBase base, std::uint64_t recipient);
  std::optional<Target> FindExactly(std::string_view key, std::uint64_t recipient) const;

  Limits limits_;
  NoticeSink notice_;
  Listener* listener_ = nullptr;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> freeSlots_;
  std::size_t live_ = 0;
  std::deque<std::pair<Handle, Clock::time_point>> order_;  // oldest first; may name removed entries

  IdIndex<Target> byId_;
  BaseVotes votes_[kSources];
  bool submitsHex_ = false;  // a submit response's id had a letter a-f: the SMSC writes them in hex

  std::uint64_t submits_ = 0;  // Entry::serial of the last one
  std::uint64_t heldSerial_ = 0;
  std::size_t heldCount_ = 0;
  std::deque<Held> held_;  // arrival order, serials one after the other; used ones are skipped
  IdIndex<HeldRef> heldById_;

  std::uint64_t dropped_ = 0;
  std::uint64_t droppedUntold_ = 0;
  std::string lastDroppedId_;
  std::optional<Clock::time_point> lastNotice_;
};

}  // namespace tavro::driver
