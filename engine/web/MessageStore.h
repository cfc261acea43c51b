// The inbox's messages: what clients submitted and what the page sent them as a phone, with the
// parts of a long message joined, their receipts, and where each one stands. Bounded: beyond
// maxMessages, or beyond maxBytes of message data, the oldest message goes. Not thread-safe:
// its owner locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "engine/Delivery.h"
#include "engine/web/Events.h"
#include "smpp/Pdu.h"

namespace tavro::engine::web {

// Where a message stands: a submit moves from accepted through enroute to delivered or
// undeliverable as its receipts go out; a message sent from the page is "sent" once it has been
// handed to a session.
enum class Status { Accepted, Enroute, Delivered, Undeliverable, Sent };
std::string_view StatusName(Status status);

enum class Direction { Submitted, Injected };
std::string_view DirectionName(Direction direction);  // "submit", "mo"

struct ReceiptSeen {
  TimePoint at;
  bool intermediate = false;
  std::string stat;                          // as the text says it: "DELIVRD"
  std::optional<std::uint8_t> messageState;  // the message_state TLV
  std::string receiptedId;                   // the receipted_message_id TLV, as written
  std::uint8_t esmClass = 0;
  std::string text;  // the receipt's short_message: "id:a00001 sub:001 ..."
};

// A receipt, echo or forwarded copy of the part that its client refused for now.
struct RefusalSeen {
  TimePoint at;
  Outgoing kind = Outgoing::Enroute;
  std::uint32_t status = 0;
  unsigned attempt = 1;              // the try it refused
  std::optional<TimePoint> retryAt;  // none: it expired
};

// One submit_sm (or, for a message sent from the page, one deliver_sm).
struct PartSeen {
  std::uint64_t idValue = 0;
  std::string messageId;  // as submit_sm_resp wrote it; empty for a message sent from the page
  TimePoint at;
  std::uint8_t seq = 1;
  smpp::Address source;
  smpp::Address destination;
  std::uint8_t esmClass = 0;
  std::uint8_t protocolId = 0;
  std::uint8_t registeredDelivery = 0;
  std::uint8_t dataCoding = 0;
  std::string udh;     // the user data header's octets, its length octet first; empty when none
  std::string octets;  // the text's octets, without the header
  Status status = Status::Accepted;
  std::vector<ReceiptSeen> receipts;
  std::vector<RefusalSeen> refusals;
  std::optional<TimePoint> echoedAt;
  std::optional<TimePoint> forwardedAt;
};

struct Message {
  std::uint64_t id = 0;       // the inbox's own number, from 1, never reused while it runs
  std::uint64_t version = 0;  // the store's change count at its last change
  Direction direction = Direction::Submitted;
  TimePoint at;
  std::uint64_t session = 0;
  std::string account;  // the account that submitted it, or that it was sent to
  std::string from;
  std::string to;
  std::string recipient;  // the account it was routed to, or empty
  bool echo = false;
  bool unreachable = false;
  std::uint8_t total = 1;  // parts expected
  std::optional<std::uint16_t> reference;
  std::vector<PartSeen> parts;  // in their order
  std::string text;             // the parts' text joined, UTF-8
  Status status = Status::Accepted;
  std::size_t bytes = 0;  // what it counts against the store's bound
};

struct Filter {
  std::optional<std::string> to;                                     // "+4915" and "4915" match each other
  std::optional<std::string> account;                                // system id
  std::uint64_t since = 0;                                           // only ids above it
  std::uint64_t before = std::numeric_limits<std::uint64_t>::max();  // only ids below it
  std::size_t limit = std::numeric_limits<std::size_t>::max();
};

class MessageStore {
 public:
  MessageStore(std::size_t maxMessages, std::size_t maxBytes);

  // Each returns the id of the message it changed, or 0 when none (a receipt for a message that
  // is gone, say). The message may already have been dropped again to keep the bound.
  std::uint64_t Apply(const SubmitEvent& event);
  std::uint64_t Apply(const OutgoingEvent& event);
  // A message the page sent as a phone: the deliver_sm handed to session.
  std::uint64_t AddInjected(TimePoint at, std::uint64_t session, std::string account,
                            const std::vector<Delivery>& deliveries);
  // Forgets every message; returns how many there were.
  std::size_t Clear();

  const Message* Find(std::uint64_t id) const;
  // Newest first.
  std::vector<const Message*> Select(const Filter& filter) const;

  std::size_t Size() const { return messages_.size(); }
  std::size_t MaxMessages() const { return maxMessages_; }
  std::uint64_t DroppedOldest() const { return droppedOldest_; }
  // The lowest id still stored, or the next id when the store is empty.
  std::uint64_t FirstId() const { return messages_.empty() ? nextId_ : messages_.front().id; }

 private:
  using PartKey = std::tuple<std::string, std::string, std::string, std::uint16_t, std::uint8_t>;
  Message* FindMutable(std::uint64_t id);
  Message& NewMessage(Direction direction, TimePoint at);
  void Changed(Message& message, bool partsChanged);
  void Enforce();
  void DropOldest();

  std::size_t maxMessages_;
  std::size_t maxBytes_;
  std::deque<Message> messages_;  // oldest first; ids without gaps
  std::uint64_t nextId_ = 1;
  std::uint64_t version_ = 0;
  std::size_t bytes_ = 0;
  std::uint64_t droppedOldest_ = 0;
  std::unordered_map<std::uint64_t, std::uint64_t> bySubmitId_;  // engine message id -> inbox id
  std::map<PartKey, std::uint64_t> incomplete_;                  // long messages still missing parts
};

}  // namespace tavro::engine::web
