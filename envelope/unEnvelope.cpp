#include "envelope/unEnvelope.h"

#include <string.h>  // memmem

#include <atomic>
#include <charconv>
#include <chrono>
#include <string_view>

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

int DigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Up to eight hex digits, read as a 32-bit pattern, so "FFFFFFFF" is -1.
bool ParseHex(std::string_view digits, std::int32_t& out) {
  if (digits.empty() || digits.size() > 8) return false;
  std::uint32_t value = 0;
  for (const char c : digits) {
    const int d = DigitValue(static_cast<unsigned char>(c));
    if (d < 0) return false;
    value = (value << 4) | static_cast<std::uint32_t>(d);
  }
  out = static_cast<std::int32_t>(value);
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
    case 'X': return ParseHex(text.substr(1), out);
    case '-': return ParseDecimal(text.substr(1), true, out);
    case '+': return ParseDecimal(text.substr(1), false, out);
    case '0':
      if (text.size() >= 2 && (text[1] == 'x' || text[1] == 'X')) return ParseHex(text.substr(2), out);
      break;
    default: break;
  }
  return ParseDecimal(text, false, out);
}

// The escape of one of the five special characters; empty for every other character.
std::string_view Replacement(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '>': return "&gt;";
    case '<': return "&lt;";
    case '\'': return "&apos;";
    case '"': return "&quot;";
    default: return {};
  }
}

// The escaped length of a text, so a writer can reserve once.
std::size_t EscapedSize(std::string_view text) {
  std::size_t size = text.size();
  for (const char c : text) {
    const std::string_view r = Replacement(c);
    if (!r.empty()) size += r.size() - 1;
  }
  return size;
}

void AppendEscaped(AnsiString& out, std::string_view text) {
  // Copies the runs between special characters in one append each.
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view r = Replacement(text[i]);
    if (r.empty()) continue;
    out.append(text.substr(start, i - start)).append(r);
    start = i + 1;
  }
  out.append(text.substr(start));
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

void AppendDecimal(AnsiString& out, std::int64_t value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

// splitmix64: a counter advanced by a fixed odd step and mixed, so one atomic add per draw and
// no lock. Its output over the counter's period hits every 64-bit value exactly once.
std::uint64_t Mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::uint64_t SeedFromClock() {
  const auto wall = std::chrono::system_clock::now().time_since_epoch();
  const auto mono = std::chrono::steady_clock::now().time_since_epoch();
  return Mix64(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count())) ^
         static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(mono).count());
}

std::atomic<std::uint64_t>& GeneratorState() {
  // Seeded exactly once, thread-safely, whatever the order in which static initialisers run.
  static std::atomic<std::uint64_t> state{SeedFromClock()};
  return state;
}

std::uint64_t NextRandom64() {
  constexpr std::uint64_t kGamma = 0x9E3779B97F4A7C15ull;
  return Mix64(GeneratorState().fetch_add(kGamma, std::memory_order_relaxed) + kGamma);
}

// Uniform in [0, bound): Lemire's multiply-and-shift on 32 random bits, rejecting the few
// products that would favour the low values.
std::uint32_t UniformBelow(std::uint32_t bound) {
  const std::uint32_t threshold = (0u - bound) % bound;  // 2^32 mod bound
  for (;;) {
    const auto x = static_cast<std::uint32_t>(NextRandom64() >> 32);
    const std::uint64_t m = std::uint64_t{x} * bound;
    if (static_cast<std::uint32_t>(m) >= threshold) return static_cast<std::uint32_t>(m >> 32);
  }
}

constexpr std::uint32_t kIdBound = 9999999;  // Ids are 0 to 9999998

// Seeds the generator while the program starts, so the first envelope does not pay for it.
[[maybe_unused]] const bool kGeneratorSeeded = (GeneratorState(), true);

}  // namespace

TEnvelope::TEnvelope(AnsiString owner) : Id(NextEnvelopeId()), RetryCount(6), CreationDate(0) {
  Status = "idle";
  SetMessageType("SMS:TEXT");
  CallbackId = Id;
  Owner = std::move(owner);
}

void TEnvelope::SetMessageType(AnsiString value) {
  if (value.empty()) {
    messageType_.assign(kDefaultMessageType);
  } else {
    messageType_ = std::move(value);
  }
}

AnsiString XmlEscape(AnsiString text) {
  const std::size_t size = EscapedSize(text);
  if (size == text.size()) return text;
  AnsiString out;
  out.reserve(size);
  AppendEscaped(out, text);
  return out;
}

AnsiString TEnvelope::ToXML() const {
  // Markup of the root and the fourteen elements, and the widest the two numbers can be.
  constexpr std::size_t kMarkup = 315;
  constexpr std::size_t kNumbers = 20 + 11;
  AnsiString out;
  out.reserve(kMarkup + kNumbers + messageType_.size() + EscapedSize(Owner) + Id.size() + EscapedSize(CallbackId) +
              EscapedSize(Originator) + EscapedSize(Recepient) + EscapedSize(Subject) + EscapedSize(History) +
              Status.size() + EscapedSize(Operator) + EscapedSize(Message));

  out.append("<Envelope><Filename></Filename><MessageType>").append(messageType_);
  out.append("</MessageType><Owner>");
  AppendEscaped(out, Owner);
  out.append("</Owner><Id>").append(Id);
  out.append("</Id><CallbackId>");
  AppendEscaped(out, CallbackId);
  out.append("</CallbackId><CreationDate>");
  AppendDecimal(out, CreationDate);
  out.append("</CreationDate><Originator>");
  AppendEscaped(out, Originator);
  out.append("</Originator><Recepient>");
  AppendEscaped(out, Recepient);
  out.append("</Recepient><Subject>");
  AppendEscaped(out, Subject);
  out.append("</Subject><RetryCount>");
  AppendDecimal(out, RetryCount);
  out.append("</RetryCount><History>");
  AppendEscaped(out, History);
  out.append("</History><Status>").append(Status);
  out.append("</Status><Operator>");
  AppendEscaped(out, Operator);
  out.append("</Operator><Message>");
  AppendEscaped(out, Message);
  out.append("</Message></Envelope>");
  return out;
}

void TEnvelope::FromXML(const AnsiString& text) {
  // The steps overwrite fields one after the other; a text that is one of those fields must
  // be read as it was before the first step.
  if (&text == &Message || &text == &Owner || &text == &Id || &text == &CallbackId || &text == &Status ||
      &text == &Recepient || &text == &Subject || &text == &History || &text == &Operator || &text == &Originator ||
      &text == &messageType_) {
    const AnsiString copy = text;
    FromXML(copy);
    return;
  }

  const std::string_view all = text;
  SetMessageType(AnsiString(ExtractTagView("MessageType", all)));
  Owner.assign(ExtractTagView("Owner", all));
  Id.assign(ExtractTagView("Id", all));
  CallbackId.assign(ExtractTagView("CallbackId", all));
  Originator.assign(ExtractTagView("Originator", all));
  Recepient.assign(ExtractTagView("Recepient", all));
  Subject.assign(ExtractTagView("Subject", all));
  Message.assign(ExtractTagView("Message", all));
  RetryCount = StrToIntView(ExtractTagView("RetryCount", all));
  History.assign(ExtractTagView("History", all));
  Status.assign(ExtractTagView("Status", all));
  Operator.assign(ExtractTagView("Operator", all));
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

AnsiString NextEnvelopeId() {
  char buf[12];
  const auto res = std::to_chars(buf, buf + sizeof buf, UniformBelow(kIdBound));
  return AnsiString(buf, res.ptr);
}

}  // namespace tavro
