// What the receipt store keeps of a message awaiting its delivery receipts, and the changes
// written to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavro::driver::store {

// The link a message went out on, as one text: server, port and system id. Receipts for the
// message may come on any session with the same identity, in this process or another.
std::string LinkKey(std::string_view server, std::int32_t port, std::string_view systemId);
// The identity of a bound link: the address the connection reached, the port, the SMSC's own
// system id from the bind response and ours, so that one SMSC reached by two names is one
// link and two SMSCs behind one address are two. A non-empty linkId (the links file's
// link_id) stands for the address, port and SMSC's id. Given as "L" and a 64-bit digest of
// them, which keeps the entries' keys short.
std::string LinkIdentity(std::string_view address, std::int32_t port, std::string_view smscId,
                         std::string_view systemId, std::string_view linkId);

// A part's state, as the tracker keeps it.
enum class PartState : std::uint8_t { None = 0, Enroute = 1, Delivered = 2, Failed = 3 };

struct StoredPart {
  std::string id;   // as the SMSC wrote it in submit_sm_resp
  std::string key;  // normalised (smpp::NormaliseMessageId): what receipts are looked up by
  PartState state = PartState::None;
  bool operator==(const StoredPart&) const = default;
};

struct StoredMessage {
  std::string message;  // the entry's own key: unique across processes and runs
  std::string link;     // LinkKey
  std::string smsId;    // the SMS ID its reports name (the envelope's CallbackId)
  std::string owner;    // the driver instance that may raise its reports (OwnerId)
  std::vector<StoredPart> parts;
  bool transmittedReported = false;
  std::int64_t expires = 0;     // seconds since the epoch
  std::uint64_t recipient = 0;  // RecipientDigest of its recipient; 0: unknown (matches any)
  bool operator==(const StoredMessage&) const = default;
};

// The part states as one text, a digit per part ("02" for two parts, the second delivered).
std::string StatesText(const std::vector<StoredPart>& parts);
// Sets the parts' states from such a text; false when it does not fit them.
bool ReadStates(std::string_view text, std::vector<StoredPart>& parts);

// The changes the tracker makes, written in batches.
struct PutMessage {
  StoredMessage message;
  // On its way to the store's thread: the recipient as RecipientText writes it, which that
  // thread turns into message.recipient. Never written anywhere.
  std::string number = {};
};
struct UpdateMessage {
  std::string message;
  std::string link;
  std::vector<std::string> keys;  // the parts' keys, in order
  std::string states;             // StatesText
  bool transmittedReported = false;
};
struct RemoveMessage {
  std::string message;
  std::string link;
  std::vector<std::string> keys;
};
// An owner has raised a report from its inbox (or found it told already): it leaves the inbox.
struct AckReport {
  std::string owner;  // the owner's name
  std::string id;     // InboxEntry::id
};
using StoreOp = std::variant<PutMessage, UpdateMessage, RemoveMessage, AckReport>;

// A receipt for a message of another owner, on its way into that owner's inbox, where it waits
// until the owner (this run of it, or a later one) has raised it.
struct InboxPut {
  std::string owner;         // the owner's name
  std::string link;          // of the message: counted under it if it expires unread
  std::string report;        // InboxReportText
  std::int64_t expires = 0;  // seconds since the epoch: then it expires unread
};
// One report in an owner's inbox.
struct InboxEntry {
  std::string owner;
  std::string id;  // its place in the inbox, which acknowledges it (AckReport)
  std::string report;
};
// Where an owner's reading of its inbox stands: empty at first, which reads from the start,
// what an earlier run read and never acknowledged included. The backend moves it on.
struct InboxCursor {
  std::string owner;
  std::string after;
};

// A stored message that a receipt id may name: its part whose key matched, and which of the
// looked-up keys that was.
struct Found {
  StoredMessage message;
  std::size_t part = 0;
  std::size_t keyIndex = 0;
};

}  // namespace tavro::driver::store
