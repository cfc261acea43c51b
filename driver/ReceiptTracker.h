// Correlates delivery receipts with the messages they report on, through the message ids of
// the submit responses, and turns the receipts of all parts of a message into one story:
// transmitted once, delivered when every part is, undeliverable as soon as one part fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "smpp/Receipt.h"

namespace tavro::driver {

class ReceiptTracker {
 public:
  using Clock = std::chrono::steady_clock;
  using Handle = std::uint64_t;

  struct Limits {
    std::size_t maxTracked = 250'000;
    std::chrono::seconds maxAge{24 * 3600};
    std::size_t maxHeld = 1'000;
    std::chrono::milliseconds hold{10'000};
  };

  struct Report {
    std::string callbackId;
    char code;  // '1' transmitted, '0' delivered, '2' undeliverable
  };

  explicit ReceiptTracker(Limits limits);

  // A message of that many parts is being submitted. Receipts for it are reported only after
  // Ready, so they never come before its "sendSuccess".
  Handle Open(std::string callbackId, std::size_t parts, Clock::time_point now);
  // Part index's submit_sm_resp carried messageId. Receipts held for that id apply now.
  void AddPart(Handle handle, std::size_t index, std::string_view messageId, Clock::time_point now);
  // Every part was accepted: what the receipts so far amount to, in order.
  std::vector<Report> Ready(Handle handle);
  // The message failed: its receipts are not reported.
  void Drop(Handle handle);

  // A receipt with the message_state value. An id not known yet is held (when heldAllowed,
  // that is while submits are outstanding) until its submit response or until it is too old.
  std::optional<Report> OnReceipt(std::string_view id, std::uint8_t messageState, bool heldAllowed,
                                  Clock::time_point now);

  // Drops what is too old or beyond the limits.
  void Expire(Clock::time_point now);
  // When the oldest held receipt runs out, if any is held.
  std::optional<Clock::time_point> NextHeldExpiry() const;

  std::size_t TrackedCount() const { return entries_.size(); }
  std::size_t HeldCount() const { return heldCount_; }

 private:
  enum PartState : std::uint8_t { kNone, kEnroute, kDelivered, kFailed };
  // The MessageIdKeys of a part's id in one string, one after the other.
  struct PartKeys {
    std::string text;
    std::uint32_t length[3] = {};
    std::uint8_t count = 0;
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    std::string_view operator[](std::size_t i) const {
      std::size_t at = 0;
      for (std::size_t k = 0; k < i; ++k) at += length[k];
      return std::string_view(text).substr(at, length[i]);
    }
  };
  struct Entry {
    std::string callbackId;
    // Per part, the keys of its id (the normalised id first); none until its response. Kept so
    // that removing the entry need not work them out again; byKey_ points into them.
    std::vector<PartKeys> keys;
    std::vector<PartState> states;
    std::size_t delivered = 0;
    bool sawEnroute = false;
    bool failed = false;
    bool transmittedReported = false;
    bool ready = false;
    bool finished = false;  // delivered or undeliverable reported
  };
  struct Held {
    std::uint64_t serial;
    smpp::MessageIdKeySet keys;  // heldByKey_ points into them
    std::uint8_t state;
    Clock::time_point at;
    bool used = false;
  };

  // Records the state of one part; returns the report it causes once the message is ready.
  std::optional<Report> Apply(Handle handle, Entry& entry, std::size_t part, std::uint8_t messageState);
  void Remove(Handle handle);
  void Unhold(Held& held);

  Limits limits_;
  Handle next_ = 1;
  std::unordered_map<Handle, Entry> entries_;
  std::deque<std::pair<Handle, Clock::time_point>> order_;  // oldest first; may name removed entries
  struct Target {
    Handle handle;
    std::size_t part;
  };
  // The part a receipt id names. An id can be read in either base ("10" may be ten or
  // sixteen): unambiguous matches teach which reading this SMSC uses, and once that is clear
  // it decides; until then the id is taken as written.
  std::optional<Target> Find(const smpp::MessageIdKeySet& receiptKeys);
  void Unindex(Handle handle, const PartKeys& keys);

  // Every key of every part id (smpp::MessageIdKeys) -> the part; the keys are the entries'.
  std::unordered_multimap<std::string_view, Target> byKey_;
  // Unambiguous matches so far: receipt id equal to the submit id, or in the other base.
  std::size_t sameBase_ = 0;
  std::size_t otherBase_ = 0;

  std::uint64_t heldSerial_ = 0;
  std::size_t heldCount_ = 0;
  std::deque<Held> held_;  // arrival order; entries marked used are skipped
  std::unordered_multimap<std::string_view, std::uint64_t> heldByKey_;  // the keys are held_'s
};

}  // namespace tavro::driver
