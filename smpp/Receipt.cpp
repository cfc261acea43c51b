// Delivery receipts: the "id:... stat:..." text SMSCs put in short_message, and the TLVs that
// say the same thing more reliably.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "smpp/Gsm0338.h"
#include "smpp/Receipt.h"
#include "smpp/Text.h"

namespace tavro::smpp {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// ASCII only: every key and stat is ASCII, and the C library's tolower would make a match
// depend on the process's locale (and cost a call per character).
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

enum Key { kId, kSub, kDlvrd, kSubmitDate, kDoneDate, kStat, kErr, kText, kKeyCount };

struct KeySpelling {
  Key key;
  std::string_view spelling;  // without the ':'
};

// Longer spellings first, so "submit date" is not read as something shorter.
constexpr KeySpelling kSpellings[] = {
    {kSubmitDate, "submit date"},
    {kSubmitDate, "submit_date"},
    {kDoneDate, "done date"},
    {kDoneDate, "done_date"},
    {kDlvrd, "dlvrd"},
    {kStat, "stat"},
    {kText, "text"},
    {kSub, "sub"},
    {kErr, "err"},
    {kId, "id"},
};

// The key that starts at pos ("stat:"), with the length up to and including its ':'.
std::optional<std::pair<Key, std::size_t>> KeyAt(std::string_view text, std::size_t pos) {
  if (pos > 0 && !IsBlank(text[pos - 1])) return std::nullopt;
  for (const auto& k : kSpellings) {
    const std::size_t end = pos + k.spelling.size();
    if (end < text.size() && text[end] == ':' && EqualsNoCase(text.substr(pos, k.spelling.size()), k.spelling)) {
      return std::make_pair(k.key, k.spelling.size() + 1);
    }
  }
  return std::nullopt;
}

struct StatName {
  std::string_view stat;
  std::uint8_t state;
};

constexpr StatName kStats[] = {
    {"ENROUTE", state::Enroute},
    {"DELIVRD", state::Delivered},
    {"EXPIRED", state::Expired},
    {"DELETED", state::Deleted},
    {"UNDELIV", state::Undeliverable},
    {"ACCEPTD", state::Accepted},
    {"UNKNOWN", state::Unknown},
    {"REJECTD", state::Rejected},
    // Spelled out by some SMSCs.
    {"DELIVERED", state::Delivered},
    {"UNDELIVERABLE", state::Undeliverable},
    {"ACCEPTED", state::Accepted},
    {"REJECTED", state::Rejected},
};

std::string Narrow(const std::u16string& text) {
  std::string out(text.size(), '\0');
  char* p = out.data();
  for (char16_t c : text) *p++ = c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// Replaces out's contents with the receipt text cut to at most limit octets, reusing out's
// capacity: the pieces are measured, then copied once.
void AssignReceiptText(const Receipt& r, std::string& out, std::size_t limit) {
  const std::string_view pieces[] = {
      "id:",         r.id,        " sub:",  r.sub,  " dlvrd:", r.dlvrd, " submit date:", r.submit_date,
      " done date:", r.done_date, " stat:", r.stat, " err:",   r.err,   " text:",        r.text,
  };
  std::size_t total = 0;
  for (const auto piece : pieces) total += piece.size();
  out.resize(std::min(total, limit));
  char* p = out.data();
  std::size_t room = out.size();
  for (const auto piece : pieces) {
    const std::size_t n = std::min(piece.size(), room);
    if (n == 0) continue;
    std::memcpy(p, piece.data(), n);
    p += n;
    room -= n;
  }
}

// The value of tag's TLV, added empty at the end of the list when there is none, so a value
// can be written in place.
std::string& TlvValue(TlvList& tlvs, std::uint16_t tag) {
  for (auto& t : tlvs.items) {
    if (t.tag == tag) return t.value;
  }
  return tlvs.items.emplace_back(Tlv{tag, {}}).value;
}

}  // namespace

std::string BuildReceiptText(const Receipt& r) {
  std::string out;
  AssignReceiptText(r, out, std::string::npos);
  return out;
}

namespace {

using Fields = std::array<std::optional<std::string_view>, kKeyCount>;

// The values of the receipt text's fields, as views into text. With idOnly it stops as soon as
// the id is known, which is at once in the usual layout.
Fields ScanReceiptText(std::string_view text, bool idOnly) {
  Fields found;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto key = KeyAt(text, pos);
    if (!key || found[key->first]) {
      ++pos;
      continue;
    }
    std::size_t v = pos + key->second;
    if (key->first == kText) {
      // The message's own words may look like keys: once id and stat are known, text runs to the
      // end; otherwise it ends where the next key starts.
      std::size_t end = text.size();
      if (!found[kId] || !found[kStat]) {
        for (std::size_t i = v; i < text.size(); ++i) {
          if (KeyAt(text, i)) {
            end = i;
            break;
          }
        }
      }
      std::string_view value = text.substr(v, end - v);
      while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
      found[kText] = value;
      pos = end;
      continue;
    }
    // Other values are one word; a key right after the ':' means the value is missing.
    while (v < text.size() && IsBlank(text[v])) ++v;
    std::size_t end = v;
    if (!KeyAt(text, v)) {
      while (end < text.size() && !IsBlank(text[end])) ++end;
    }
    found[key->first] = text.substr(v, end - v);
    if (idOnly && key->first == kId) break;
    pos = end;
  }
  return found;
}

}  // namespace

std::optional<Receipt> ParseReceiptText(std::string_view text) {
  const Fields found = ScanReceiptText(text, false);
  if (!found[kId] && !found[kStat]) return std::nullopt;

  Receipt r;
  auto take = [&found](Key k) { return found[k] ? std::string(*found[k]) : std::string(); };
  r.id = take(kId);
  r.sub = take(kSub);
  r.dlvrd = take(kDlvrd);
  r.submit_date = take(kSubmitDate);
  r.done_date = take(kDoneDate);
  r.stat = take(kStat);
  r.err = take(kErr);
  r.text = take(kText);
  return r;
}

std::uint8_t StateFromStat(std::string_view stat) {
  for (const auto& s : kStats) {
    if (stat.size() == s.stat.size() && EqualsNoCase(stat, s.stat)) return s.state;
  }
  return state::Unknown;
}

std::string StatFromState(std::uint8_t messageState) {
  for (const auto& s : kStats) {
    if (s.state == messageState) return std::string(s.stat);
  }
  return "UNKNOWN";
}

std::optional<ReceiptInfo> ReadReceipt(const ShortMessage& sm, ReceiptReading reading) {
  const std::uint8_t type = sm.esm_class & esm::TypeMask;
  if (type != esm::DeliveryReceipt && type != esm::IntermediateNotification) return std::nullopt;

  ReceiptInfo info;
  info.intermediate = type == esm::IntermediateNotification;
  const auto tlvId = reading.tlvs ? sm.tlvs.CString(tag::ReceiptedMessageId) : std::nullopt;
  const bool haveId = tlvId && !tlvId->empty();
  if (haveId) info.tlv_id = *tlvId;
  const auto tlvState = reading.tlvs ? sm.tlvs.U8(tag::MessageState) : std::nullopt;
  const bool haveState = tlvState && *tlvState >= state::Enroute && *tlvState <= state::Rejected;
  if (haveState) info.message_state = *tlvState;

  // The text is ASCII in practice whatever data_coding says; only UCS2 needs decoding first.
  const std::string_view octets = MessageOctets(sm);
  std::string decoded;
  if (sm.data_coding == coding::Ucs2) decoded = Narrow(DecodeText(sm.data_coding, octets));
  // The TLVs win where they are there; the text's id is read all the same (it is usually the
  // first field, so that costs little), because SMSCs often write it in another base.
  Fields found = ScanReceiptText(sm.data_coding == coding::Ucs2 ? std::string_view(decoded) : octets, haveState);
  // An SMSC that packs its GSM text may pack its receipts too; their keys and digits are the same
  // in GSM 03.38 as in ASCII once unpacked.
  if (!found[kId] && !found[kStat] && reading.alphabet == DefaultAlphabet::GsmPacked &&
      IsGsmCoding(sm.data_coding, reading.alphabet)) {
    decoded = gsm::Unpack(octets);
    found = ScanReceiptText(decoded, haveState);
  }
  if (found[kId]) info.text_id = *found[kId];
  if (!haveState && found[kStat] && !found[kStat]->empty()) info.message_state = StateFromStat(*found[kStat]);
  info.id = haveId ? info.tlv_id : info.text_id;
  return info;
}

void WriteReceipt(ShortMessage& sm, const Receipt& receipt, bool intermediate) {
  sm.esm_class = intermediate ? esm::IntermediateNotification : esm::DeliveryReceipt;
  // The text is ASCII, and a message_payload left over from the message would hide it.
  sm.data_coding = coding::SmscDefault;
  std::erase_if(sm.tlvs.items, [](const Tlv& t) { return t.tag == tag::MessagePayload; });
  AssignReceiptText(receipt, sm.short_message, field::ShortMessage);
  sm.tlvs.items.reserve(sm.tlvs.items.size() + 2);
  std::string& id = TlvValue(sm.tlvs, tag::ReceiptedMessageId);
  id.assign(receipt.id);
  id.push_back('\0');
  TlvValue(sm.tlvs, tag::MessageState).assign(1, static_cast<char>(StateFromStat(receipt.stat)));
}

}  // namespace tavro::smpp
