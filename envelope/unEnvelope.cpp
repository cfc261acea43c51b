#include "envelope/unEnvelope.h"

#include <string.h>  // memmem

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <string_view>

#include "hex/Hex.h"
#include "platform/IdPermutation.h"
#include "platform/SharedIdSequence.h"

namespace tavro {

namespace {

constexpr std::string_view kDefaultMessageType = "GSMSMS";

// Positions may run past 2^31 on huge texts, so the 1-based arithmetic of the text routines is
// done in size_t here and the public int32 entry points only translate their count.
std::string_view DropLeftView(std::string_view text, std::size_t count) {
  return count > text.size() ? std::string_view{} : text.substr(count);
}

// The first occurrence of needle in text, or npos. glibc's memmem runs in linear time on any
// input, where std::string_view::find slows down on texts dense with the needle's first byte
// (every tag starts with '<').
std::size_t Find(std::string_view text, std::string_view needle) {
  // memmem takes no null pointers, which an empty view may hold; a tag is never empty.
  if (needle.empty()) return 0;
  if (needle.size() > text.size()) return std::string_view::npos;
  const void* hit = ::memmem(text.data(), text.size(), needle.data(), needle.size());
  return hit == nullptr ? std::string_view::npos
                        : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

// ExtractTagValue without copying the text: the result is a view into text.
std::string_view ExtractTagView(std::string_view name, std::string_view text) {
  // The element names of an envelope are short enough for the tags to fit the small-string buffer.
  AnsiString tag;
  tag.reserve(name.size() + 3);
  tag.append(1, '<').append(name).append(1, '>');
  const std::size_t found = Find(text, tag);
  const std::size_t p = found == std::string_view::npos ? 0 : found + 1;  // 1-based, 0: none
  const std::string_view rest = DropLeftView(text, p + name.size() + 1);

  tag.assign("</").append(name).append(1, '>');
  const std::size_t close = Find(rest, tag);
  // The first q - 1 characters of rest, q being the 1-based position of the closing tag.
  return close == std::string_view::npos ? std::string_view{} : rest.substr(0, close);
}

// The twelve elements FromXML reads, in the order it stores them.
enum Field : std::size_t {
  kMessageType,
  kOwner,
  kId,
  kCallbackId,
  kOriginator,
  kRecepient,
  kSubject,
  kMessage,
  kRetryCount,
  kHistory,
  kStatus,
  kOperator,
  kFieldCount
};
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "MessageType", "Owner",   "Id",         "CallbackId", "Originator", "Recepient",
    "Subject",     "Message", "RetryCount", "History",    "Status",     "Operator",
};

// Which field the tag name at text[at] names when a '>' follows it; kFieldCount for none.
// Names hold no '>', so the first '>' within twelve characters leaves one candidate, told apart
// by length and first letter; a walk over every '<' stays linear.
std::size_t TagField(std::string_view text, std::size_t at) {
  constexpr std::size_t kLongest = 11;  // MessageType
  if (at >= text.size()) return kFieldCount;
  const std::size_t span = std::min(text.size() - at, kLongest + 1);
  const void* gt = std::memchr(text.data() + at, '>', span);
  if (gt == nullptr) return kFieldCount;
  const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(gt) - (text.data() + at));
  const char first = text[at];
  std::size_t field = kFieldCount;
  switch (length) {
    case 2:
      field = kId;
      break;
    case 5:
      field = kOwner;
      break;
    case 6:
      field = kStatus;
      break;
    case 7:
      field = first == 'S' ? kSubject : first == 'M' ? kMessage : kHistory;
      break;
    case 8:
      field = kOperator;
      break;
    case 9:
      field = kRecepient;
      break;
    case 10:
      field = first == 'C' ? kCallbackId : first == 'O' ? kOriginator : kRetryCount;
      break;
    case 11:
      field = kMessageType;
      break;
    default:
      return kFieldCount;
  }
  return std::memcmp(text.data() + at, kFieldNames[field].data(), length) == 0 ? field : kFieldCount;
}

// Every field's value exactly as ExtractTagView gives it, from one walk over the '<' of the
// text: the first opening tag of each name, and the first closing tag of that name after it.
// A name without an opening tag (its value starts after the name's length plus one
// characters) is left to ExtractTagView.
std::array<std::string_view, kFieldCount> ExtractFields(std::string_view text) {
  constexpr std::size_t kNone = std::string_view::npos;
  std::array<std::size_t, kFieldCount> start;  // of the value: just after the first opening tag
  std::array<std::size_t, kFieldCount> end;    // the first closing tag after it
  start.fill(kNone);
  end.fill(kNone);
  std::size_t closed = 0;  // names whose value is complete
  const char* const base = text.data();
  std::size_t i = 0;
  while (closed < kFieldCount && i < text.size()) {
    const void* hit = std::memchr(base + i, '<', text.size() - i);
    if (hit == nullptr) break;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
    i = at + 1;
    if (i < text.size() && text[i] == '/') {
      const std::size_t f = TagField(text, i + 1);
      if (f != kFieldCount && start[f] != kNone && end[f] == kNone) {
        end[f] = at;
        ++closed;
      }
    } else {
      const std::size_t f = TagField(text, i);
      if (f != kFieldCount && start[f] == kNone) {
        start[f] = at + kFieldNames[f].size() + 2;
      }
    }
  }
  std::array<std::string_view, kFieldCount> values;
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    if (start[f] == kNone) {
      values[f] = ExtractTagView(kFieldNames[f], text);
    } else if (end[f] != kNone) {
      values[f] = text.substr(start[f], end[f] - start[f]);
    }
  }
  return values;
}

// Up to eight hex digits, read as a 32-bit pattern, so "FFFFFFFF" is -1.
bool ParseHex(std::string_view digits, std::int32_t& out) {
  std::uint64_t value = 0;
  if (!hex::ReadNumber(digits, value, 8)) return false;
  out = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  return true;
}

bool ParseDecimal(std::string_view digits, bool negative, std::int32_t& out) {
  if (digits.empty()) return false;
  // Magnitude limit: 2147483647, or 2147483648 with a minus sign.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > limit) return false;  // stops before the magnitude can overflow
  }
  out = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(value)) : static_cast<std::int32_t>(value);
  return true;
}

bool TryStrToInt(std::string_view text, std::int32_t& out) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  text.remove_prefix(i);
  if (text.empty()) return false;

  switch (text.front()) {
    case '$':
    case 'x':
    case 'X':
      return ParseHex(text.substr(1), out);
    case '-':
      return ParseDecimal(text.substr(1), true, out);
    case '+':
      return ParseDecimal(text.substr(1), false, out);
    case '0':
      if (text.size() >= 2 && (text[1] == 'x' || text[1] == 'X')) return ParseHex(text.substr(2), out);
      break;
    default:
      break;
  }
  return ParseDecimal(text, false, out);
}

std::int32_t StrToIntView(std::string_view text) {
  std::int32_t value = 0;
  if (!TryStrToInt(text, value)) {
    AnsiString message;
    message.reserve(text.size() + 32);
    message.append(1, '\'').append(text).append("' is not a valid integer value");
    throw EConvertError(message);
  }
  return value;
}

constexpr std::uint32_t kIdBound = 9999999;  // Ids are 0 to 9999998

}  // namespace

TEnvelope::TEnvelope(AnsiString owner) : TEnvelope(std::move(owner), NoId{}) {
  Id = NextSmsId();
  CallbackId = Id;
}

TEnvelope::TEnvelope(AnsiString owner, NoId) : RetryCount(kNewEnvelopeRetryCount), CreationDate(0) {
  Status = kNewEnvelopeStatus;
  SetMessageType(AnsiString(kNewEnvelopeMessageType));
  Owner = std::move(owner);
}

TEnvelope TEnvelope::ForReading(AnsiString owner) { return TEnvelope(std::move(owner), NoId{}); }

void TEnvelope::SetMessageType(AnsiString value) {
  if (value.empty()) {
    messageType_.assign(kDefaultMessageType);
  } else {
    messageType_ = std::move(value);
  }
}

AnsiString TEnvelope::ToXML() const {
  AnsiString out;
  AppendEnvelopeText(out, {.MessageType = messageType_,
                           .Owner = Owner,
                           .Id = Id,
                           .CallbackId = CallbackId,
                           .CreationDate = CreationDate,
                           .Originator = Originator,
                           .Recepient = Recepient,
                           .Subject = Subject,
                           .RetryCount = RetryCount,
                           .History = History,
                           .Status = Status,
                           .Operator = Operator,
                           .Message = Message});
  return out;
}

void TEnvelope::FromXML(const AnsiString& text) {
  // The steps overwrite fields one after the other; a text that is one of those fields must
  // be read as it was before the first step.
  if (&text == &Message || &text == &Owner || &text == &Id || &text == &CallbackId || &text == &Status ||
      &text == &Recepient || &text == &Subject || &text == &History || &text == &Operator || &text == &Originator ||
      &text == &messageType_) {
    const AnsiString copy = text;  // NOLINT(performance-unnecessary-copy-initialization): the copy is the point
    FromXML(copy);
    return;
  }

  const std::array<std::string_view, kFieldCount> v = ExtractFields(text);
  SetMessageType(AnsiString(v[kMessageType]));
  Owner.assign(v[kOwner]);
  Id.assign(v[kId]);
  CallbackId.assign(v[kCallbackId]);
  Originator.assign(v[kOriginator]);
  Recepient.assign(v[kRecepient]);
  Subject.assign(v[kSubject]);
  Message.assign(v[kMessage]);
  RetryCount = StrToIntView(v[kRetryCount]);
  History.assign(v[kHistory]);
  Status.assign(v[kStatus]);
  Operator.assign(v[kOperator]);
}

std::optional<UncarriedField> FindUncarriedField(const TEnvelope& envelope) {
  struct Element {
    std::string_view name;
    std::string_view text;
    bool escaped;
  };
  const std::array<Element, 11> elements{{
      {"MessageType", envelope.MessageType(), false},
      {"Owner", envelope.Owner, true},
      {"Id", envelope.Id, false},
      {"CallbackId", envelope.CallbackId, true},
      {"Originator", envelope.Originator, true},
      {"Recepient", envelope.Recepient, true},
      {"Subject", envelope.Subject, true},
      {"History", envelope.History, true},
      {"Status", envelope.Status, false},
      {"Operator", envelope.Operator, true},
      {"Message", envelope.Message, true},
  }};
  for (const Element& e : elements) {
    if (e.escaped) {
      // One memchr: this runs for every message sent, over its whole text.
      if (!e.text.empty() && std::memchr(e.text.data(), '\0', e.text.size()) != nullptr) {
        return UncarriedField{e.name, '\0'};
      }
      continue;
    }
    for (const char c : e.text) {
      if (c == '\0' || c == '<' || c == '>' || c == '&') return UncarriedField{e.name, c};
    }
  }
  return std::nullopt;
}

AnsiString ExtractTagValue(AnsiString name, AnsiString text) { return AnsiString(ExtractTagView(name, text)); }

AnsiString DropLeft(AnsiString text, std::int32_t count) {
  if (count <= 0) return text;
  const auto n = static_cast<std::size_t>(count);
  if (n >= text.size()) {
    text.clear();
  } else {
    text.erase(0, n);
  }
  return text;
}

AnsiString DropRight(AnsiString text, std::int32_t count) {
  if (count <= 0) return text;
  const auto n = static_cast<std::size_t>(count);
  text.resize(n >= text.size() ? 0 : text.size() - n);
  return text;
}

std::int32_t StrToInt(const AnsiString& text) { return StrToIntView(text); }

namespace {

AnsiString Decimal(std::uint32_t value) {
  char buf[12];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  return AnsiString(buf, res.ptr);
}

}  // namespace

AnsiString NextSmsId() {
  // Opened with the first SMS ID, not at start-up: a program that reads envelopes only (the
  // driver's copy of this code) never touches the file. Never destroyed, so that a thread
  // still sending while the program exits finds it.
  static SharedIdSequence* const ids =
      new SharedIdSequence(SharedIdSequence::StateFile("sms-ids"), kIdBound, "SMS IDs");
  return Decimal(ids->Next());
}

AnsiString NextEnvelopeId() {
  static const IdPermutation walk(RandomKey(), kIdBound);
  static std::atomic<std::uint64_t> position{0};
  return Decimal(walk.At(position.fetch_add(1, std::memory_order_relaxed)));
}

}  // namespace tavro
