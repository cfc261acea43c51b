// The envelope reader on text from the driver. The only exception it may raise is the
// conversion error for RetryCount. Properties: an envelope read from any text, written with
// ToXML and read again, gives back every field free of the five escaped characters, and the
// text routines keep their length rules.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "envelope/unEnvelope.h"

namespace {

using tavro::AnsiString;
using tavro::TEnvelope;

bool HasSpecial(const AnsiString& s) { return s.find_first_of("&<>'\"") != AnsiString::npos; }

// The fields FromXML writes.
bool FieldsRoundTrip(const TEnvelope& a) {
  const AnsiString texts[] = {a.MessageType(), a.Owner,   a.Id,      a.CallbackId, a.Originator, a.Recepient,
                              a.Subject,       a.Message, a.History, a.Status,     a.Operator};
  for (const auto& t : texts) {
    if (HasSpecial(t)) return true;  // such a field comes back escaped, by design
  }
  TEnvelope b = TEnvelope::ForReading("other");
  b.FromXML(a.ToXML());
  return b.MessageType() == a.MessageType() && b.Owner == a.Owner && b.Id == a.Id && b.CallbackId == a.CallbackId &&
         b.Originator == a.Originator && b.Recepient == a.Recepient && b.Subject == a.Subject &&
         b.Message == a.Message && b.RetryCount == a.RetryCount && b.History == a.History && b.Status == a.Status &&
         b.Operator == a.Operator;
}

std::size_t Expected(std::size_t length, std::int32_t n) {
  if (n <= 0) return length;
  return static_cast<std::size_t>(n) >= length ? 0 : length - static_cast<std::size_t>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const AnsiString text(reinterpret_cast<const char*>(data), size);

  // Read, as the driver and the component read envelopes: no SMS ID is drawn for it.
  TEnvelope envelope = TEnvelope::ForReading("fuzz");
  bool read = true;
  try {
    envelope.FromXML(text);
  } catch (const tavro::EConvertError&) {
    read = false;
  }
  FUZZ_CHECK(!envelope.MessageType().empty());
  if (read) FUZZ_CHECK(FieldsRoundTrip(envelope));

  // A tag name taken from the front of the input, up to the first '|'.
  const std::size_t bar = text.find('|');
  const AnsiString name = bar == AnsiString::npos ? AnsiString("Message") : text.substr(0, bar);
  const AnsiString value = tavro::ExtractTagValue(name, text);
  FUZZ_CHECK(value.size() <= text.size());
  FUZZ_CHECK(text.find(value) != AnsiString::npos);

  const AnsiString escaped = tavro::XmlEscape(text);
  FUZZ_CHECK(escaped.size() >= text.size());
  FUZZ_CHECK(escaped.find_first_of("<>'\"") == AnsiString::npos);

  std::int32_t n = 0;
  if (size >= 4)
    n = static_cast<std::int32_t>(static_cast<std::uint32_t>(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3]);
  for (std::int32_t count : {n, n % 64, -(n % 64)}) {
    FUZZ_CHECK(tavro::DropLeft(text, count).size() == Expected(text.size(), count));
    FUZZ_CHECK(tavro::DropRight(text, count).size() == Expected(text.size(), count));
  }

  try {
    tavro::StrToInt(text);
  } catch (const tavro::EConvertError&) {
  }
  return 0;
}
