#include "engine/web/MessageStore.h"

#include <algorithm>

#include "engine/Accounts.h"
#include "engine/MessageIds.h"
#include "platform/AnsiCodePage.h"
#include "smpp/Codec.h"
#include "smpp/Receipt.h"
#include "smpp/Text.h"

namespace tavro::engine::web {
namespace {

// What a message costs beyond its octets and texts (the structures, the index entries).
constexpr std::size_t kMessageOverhead = 512;
constexpr std::size_t kPartOverhead = 192;
constexpr std::size_t kReceiptOverhead = 96;
// The engine sends two receipts a part; more would come from a bug, not from a peer.
constexpr std::size_t kMaxReceiptsPerPart = 8;
// Refusals a part keeps: its receipts' and its copy's, each at most --max-attempts times.
constexpr std::size_t kMaxRefusalsPerPart = 32;
constexpr std::size_t kRefusalOverhead = 64;

// The part's header and text octets, and where it stands in a long message.
struct Split {
  std::string udh;
  std::string octets;
  std::optional<smpp::PartInfo> part;
};

Split SplitUserData(const smpp::ShortMessage& sm) {
  Split out;
  const std::string_view all = smpp::MessageOctets(sm);
  out.octets = std::string(all);
  if ((sm.esm_class & smpp::esm::UdhIndicator) && !all.empty()) {
    // The first octet gives the header's length without itself: 05 00 03 2A 02 01 has length 1 + 5
    // = 6, and the text starts at the seventh octet. A length that runs past the data leaves udh
    // empty and all the octets as text.
    const std::size_t length = 1 + static_cast<unsigned char>(all[0]);
    if (length <= all.size()) {
      out.udh = std::string(all.substr(0, length));
      out.octets = std::string(all.substr(length));
    }
  }
  std::string payload;
  out.part = smpp::ReadPart(sm, payload);
  // Impossible numbering, such as part 3 of 2 or part 1 of 1, makes this a message of its own, so
  // it never waits for parts that cannot come.
  if (out.part && (out.part->total < 2 || out.part->seq < 1 || out.part->seq > out.part->total)) out.part.reset();
  return out;
}

PartSeen PartOf(const smpp::ShortMessage& sm, TimePoint at, Split&& split) {
  PartSeen part;
  part.at = at;
  part.source = {sm.source_addr_ton, sm.source_addr_npi, sm.source_addr};
  part.destination = {sm.dest_addr_ton, sm.dest_addr_npi, sm.destination_addr};
  part.esmClass = sm.esm_class;
  part.protocolId = sm.protocol_id;
  part.registeredDelivery = sm.registered_delivery;
  part.dataCoding = sm.data_coding;
  part.udh = std::move(split.udh);
  part.octets = std::move(split.octets);
  // Without part information seq keeps its default of 1, which matches the default total of 1.
  if (split.part) part.seq = split.part->seq;
  return part;
}

std::string Address(const smpp::Address& a) { return smpp::FromWireAddress(a.ton, a.npi, a.digits); }

std::string JoinedText(const std::vector<PartSeen>& parts) {
  if (parts.empty()) return {};
  const bool oneCoding = std::all_of(parts.begin(), parts.end(),
                                     [&](const PartSeen& p) { return p.dataCoding == parts.front().dataCoding; });
  std::u16string text;
  if (oneCoding) {
    // Joined before decoding: a character is never split between parts, but a sender might.
    std::string octets;
    for (const auto& p : parts) octets += p.octets;
    text = smpp::DecodeText(parts.front().dataCoding, octets);
  } else {
    // Octets under different codings cannot be decoded as one run, so each part is decoded by
    // itself.
    for (const auto& p : parts) text += smpp::DecodeText(p.dataCoding, p.octets);
  }
  return WideToUtf8(text);
}

// One undeliverable part decides for the whole message, while delivered needs all expected parts
// present and delivered. With two of three parts in and both delivered, the result is enroute; if
// one of the two is still accepted, it is accepted.
Status Aggregate(const Message& m) {
  if (m.direction == Direction::Injected) return Status::Sent;
  bool allDelivered = m.parts.size() == m.total;
  bool allEnroute = true;
  for (const auto& p : m.parts) {
    if (p.status == Status::Undeliverable) return Status::Undeliverable;
    if (p.status != Status::Delivered) allDelivered = false;
    if (p.status == Status::Accepted) allEnroute = false;
  }
  if (allDelivered) return Status::Delivered;
  return allEnroute ? Status::Enroute : Status::Accepted;
}

std::size_t BytesOf(const Message& m) {
  std::size_t bytes = kMessageOverhead + m.text.size() + m.account.size() + m.from.size() + m.to.size();
  for (const auto& p : m.parts) {
    bytes += kPartOverhead + p.octets.size() + p.udh.size() + p.messageId.size();
    for (const auto& r : p.receipts) bytes += kReceiptOverhead + r.text.size() + r.receiptedId.size();
    bytes += kRefusalOverhead * p.refusals.size();
  }
  return bytes;
}

std::optional<ReceiptSeen> ReadReceiptPdu(const std::string& bytes, TimePoint at) {
  smpp::Pdu pdu;
  smpp::DecodeError error;
  if (smpp::DecodeOne(bytes, pdu, error) != smpp::DecodeStatus::Ok) return std::nullopt;
  const auto* sm = std::get_if<smpp::ShortMessage>(&pdu.body);
  if (!sm) return std::nullopt;
  ReceiptSeen receipt;
  receipt.at = at;
  receipt.esmClass = sm->esm_class;
  receipt.intermediate = (sm->esm_class & smpp::esm::TypeMask) == smpp::esm::IntermediateNotification;
  receipt.text = sm->short_message;
  receipt.messageState = sm->tlvs.U8(smpp::tag::MessageState);
  receipt.receiptedId = sm->tlvs.CString(smpp::tag::ReceiptedMessageId).value_or("");
  if (const auto parsed = smpp::ParseReceiptText(sm->short_message)) receipt.stat = parsed->stat;
  // The text's stat comes first; the TLV fills it in only when the text gave none.
  if (receipt.stat.empty() && receipt.messageState) receipt.stat = smpp::StatFromState(*receipt.messageState);
  return receipt;
}

Status StatusOfReceipt(const ReceiptSeen& r) {
  // For the status the order is the other way round: the TLV wins over the text. Any state other
  // than enroute, accepted and delivered counts as undeliverable.
  const std::uint8_t state = r.messageState.value_or(smpp::StateFromStat(r.stat));
  switch (state) {
    case smpp::state::Enroute:
    case smpp::state::Accepted:
      return Status::Enroute;
    case smpp::state::Delivered:
      return Status::Delivered;
    default:
      return Status::Undeliverable;
  }
}

}  // namespace

std::string_view StatusName(Status status) {
  switch (status) {
    case Status::Accepted:
      return "accepted";
    case Status::Enroute:
      return "enroute";
    case Status::Delivered:
      return "delivered";
    case Status::Undeliverable:
      return "undeliverable";
    case Status::Sent:
      return "sent";
  }
  return "accepted";
}

std::string_view DirectionName(Direction direction) { return direction == Direction::Injected ? "mo" : "submit"; }

// A maximum of 0 acts as 1; otherwise Enforce would drop each message as soon as it was added.
MessageStore::MessageStore(std::size_t maxMessages, std::size_t maxBytes)
    : maxMessages_(std::max<std::size_t>(maxMessages, 1)), maxBytes_(maxBytes) {}

// Works by position: with 40 at the front, id 43 is at index 3. This holds only while messages are
// added at the back and dropped at the front, so nothing may be erased from the middle.
Message* MessageStore::FindMutable(std::uint64_t id) {
  if (messages_.empty() || id < messages_.front().id || id > messages_.back().id) return nullptr;
  return &messages_[id - messages_.front().id];
}

const Message* MessageStore::Find(std::uint64_t id) const { return const_cast<MessageStore*>(this)->FindMutable(id); }

Message& MessageStore::NewMessage(Direction direction, TimePoint at) {
  Message& m = messages_.emplace_back();
  m.id = nextId_++;
  m.direction = direction;
  m.at = at;
  return m;
}

// Keeps bytes_ equal to the sum of all the messages' bytes by taking off the old size before
// adding the new; a new message starts at 0. The text must be joined first, since BytesOf counts
// it. Receipts and echoes leave the text alone, so they pass false.
void MessageStore::Changed(Message& m, bool partsChanged) {
  if (partsChanged) m.text = JoinedText(m.parts);
  m.status = Aggregate(m);
  m.version = ++version_;
  bytes_ -= m.bytes;
  m.bytes = BytesOf(m);
  bytes_ += m.bytes;
}

// The newest message stays even when it alone is over maxBytes_, because the byte bound applies
// only while more than one is stored.
void MessageStore::Enforce() {
  while (messages_.size() > maxMessages_ || (bytes_ > maxBytes_ && messages_.size() > 1)) DropOldest();
}

void MessageStore::DropOldest() {
  const Message& m = messages_.front();
  // After this, a late receipt for one of these parts finds no entry, and Apply returns 0.
  for (const auto& p : m.parts) bySubmitId_.erase(p.idValue);
  if (m.reference && !m.parts.empty()) {
    // The key must be built as in Apply, from the wire digits and not from m.from and m.to. The
    // entry goes only if it still names this message, since a reused reference may have passed it
    // to a newer one.
    const auto it = incomplete_.find(
        {m.account, m.parts.front().source.digits, m.parts.front().destination.digits, *m.reference, m.total});
    if (it != incomplete_.end() && it->second == m.id) incomplete_.erase(it);
  }
  bytes_ -= m.bytes;
  messages_.pop_front();
  ++droppedOldest_;
}

std::uint64_t MessageStore::Apply(const SubmitEvent& e) {
  Split split = SplitUserData(e.sm);
  // Copied out because split is handed over to PartOf on the next line, while the part numbers are
  // needed further down.
  const std::optional<smpp::PartInfo> info = split.part;
  PartSeen part = PartOf(e.sm, e.at, std::move(split));
  part.idValue = e.messageId;
  part.messageId = HexId(e.messageId);

  Message* m = nullptr;
  PartKey key;
  if (info) {
    key = {e.account, e.sm.source_addr, e.sm.destination_addr, info->reference, info->total};
    if (const auto it = incomplete_.find(key); it != incomplete_.end()) {
      m = FindMutable(it->second);
      // The same part again: the sender reused its reference for a new message.
      if (m && std::any_of(m->parts.begin(), m->parts.end(), [&](const PartSeen& p) { return p.seq == info->seq; }))
        m = nullptr;
      // The earlier message stays stored with the parts it has; only its claim on the key ends,
      // and the new message takes the key below.
      if (!m) incomplete_.erase(it);
    }
  }
  if (!m) {
    m = &NewMessage(Direction::Submitted, e.at);
    m->session = e.session;
    m->account = e.account;
    m->from = Address(part.source);
    m->to = Address(part.destination);
    m->recipient = e.recipient;
    m->echo = e.echo;
    m->unreachable = e.unreachable;
    if (info) {
      m->total = info->total;
      m->reference = info->reference;
      incomplete_[key] = m->id;
    }
  }
  // Keeps parts in sequence order however they arrive: with 1 and 3 stored, part 2 goes in before
  // 3, the first with a higher number.
  const auto at = std::find_if(m->parts.begin(), m->parts.end(), [&](const PartSeen& p) { return p.seq > part.seq; });
  m->parts.insert(at, std::move(part));
  // A full message gives up its key, so the next part with the same reference starts a new
  // message.
  if (m->parts.size() >= m->total && info) incomplete_.erase(key);
  bySubmitId_[e.messageId] = m->id;
  const std::uint64_t id = m->id;
  Changed(*m, true);
  Enforce();
  return id;
}

std::uint64_t MessageStore::Apply(const OutgoingEvent& e) {
  const auto found = bySubmitId_.find(e.messageId);
  if (found == bySubmitId_.end()) return 0;
  Message* m = FindMutable(found->second);
  if (!m) return 0;
  const auto part =
      std::find_if(m->parts.begin(), m->parts.end(), [&](const PartSeen& p) { return p.idValue == e.messageId; });
  if (part == m->parts.end()) return 0;
  if (e.refusal) {
    if (part->refusals.size() >= kMaxRefusalsPerPart) return 0;
    RefusalSeen refusal{e.at, e.kind, e.refusal->status, e.refusal->count, std::nullopt};
    if (e.refusal->retryIn) refusal.retryAt = e.at + *e.refusal->retryIn;
    part->refusals.push_back(refusal);
    const std::uint64_t id = m->id;
    Changed(*m, false);
    Enforce();
    return id;
  }
  switch (e.kind) {
    case Outgoing::Enroute:
    case Outgoing::FinalReceipt: {
      auto receipt = ReadReceiptPdu(e.pdu, e.at);
      if (!receipt || part->receipts.size() >= kMaxReceiptsPerPart) return 0;
      const Status status = StatusOfReceipt(*receipt);
      // A late intermediate notification does not take a final state back.
      if (part->status == Status::Accepted || status != Status::Enroute) part->status = status;
      part->receipts.push_back(std::move(*receipt));
      break;
    }
    case Outgoing::Echo:
      part->echoedAt = e.at;
      break;
    case Outgoing::Forwarded:
      part->forwardedAt = e.at;
      break;
  }
  const std::uint64_t id = m->id;
  Changed(*m, false);
  Enforce();
  return id;
}

std::uint64_t MessageStore::AddInjected(TimePoint at, std::uint64_t session, std::string account,
                                        const std::vector<Delivery>& deliveries) {
  Message& m = NewMessage(Direction::Injected, at);
  m.session = session;
  m.account = std::move(account);
  for (const auto& delivery : deliveries) {
    smpp::Pdu pdu;
    smpp::DecodeError error;
    // A delivery that cannot be decoded is skipped, not treated as a failure. If none can be read,
    // the message is still stored, with no parts and with from and to empty.
    if (smpp::DecodeOne(delivery.pdu, pdu, error) != smpp::DecodeStatus::Ok) continue;
    const auto* sm = std::get_if<smpp::ShortMessage>(&pdu.body);
    if (!sm) continue;
    Split split = SplitUserData(*sm);
    if (split.part) {
      m.total = split.part->total;
      m.reference = split.part->reference;
    }
    PartSeen part = PartOf(*sm, at, std::move(split));
    part.status = Status::Sent;
    // Appended as they come, without the sorting that Apply does, so deliveries must already be in
    // part order for the text to join correctly.
    m.parts.push_back(std::move(part));
  }
  if (!m.parts.empty()) {
    m.from = Address(m.parts.front().source);
    m.to = Address(m.parts.front().destination);
  }
  const std::uint64_t id = m.id;
  Changed(m, true);
  Enforce();
  return id;
}

// nextId_ and version_ run on, so ids given out before stay unused and a reader's since value
// still works. Cleared messages do not count as dropped.
std::size_t MessageStore::Clear() {
  const std::size_t n = messages_.size();
  messages_.clear();
  bySubmitId_.clear();
  incomplete_.clear();
  bytes_ = 0;
  return n;
}

std::vector<const Message*> MessageStore::Select(const Filter& filter) const {
  std::vector<const Message*> out;
  if (messages_.empty() || filter.before <= messages_.front().id) return out;
  // Ids have no gaps: the first one below filter.before is found at once.
  std::size_t i =
      static_cast<std::size_t>(std::min<std::uint64_t>(messages_.size(), filter.before - messages_.front().id));
  while (i-- > 0 && out.size() < filter.limit) {
    const Message& m = messages_[i];
    if (m.id <= filter.since) break;
    if (filter.to && NumberKey(m.to) != NumberKey(*filter.to)) continue;
    if (filter.account && m.account != *filter.account) continue;
    out.push_back(&m);
  }
  return out;
}

}  // namespace tavro::engine::web
