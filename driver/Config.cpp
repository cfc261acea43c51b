/*
 * Turns named settings, given as text overrides or as typed values, into fields of a Config. A
 * static table gives each key its kind, bounds and setter: SetConfigValue checks a value against
 * the key's row and then lets the setter convert it, so the setters count on the kind having been
 * checked. ApplyConfigOverrides cuts a comma-separated list into entries and sends each through
 * that same path. The ToText functions hold the spellings that the enumeration setters compare
 * with, so reading and printing share one set of names.
 */
#include "driver/Config.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <limits>
#include <type_traits>

#include "driver/store/BuiltStores.h"
#include "driver/store/StoreLocation.h"

namespace tavro::driver {
namespace {

template <auto Member>
bool SetNumber(Config& c, const ConfigValue& v) {
  using T = std::remove_reference_t<decltype(c.*Member)>;
  // std::get throws on another alternative, so SetConfigValue must have checked the kind first.
  // The cast drops high bits silently, so a key's upper bound in kKeys has to fit the member's
  // type.
  c.*Member = static_cast<T>(std::get<std::uint64_t>(v));
  return true;
}

template <auto Member>
bool SetDuration(Config& c, const ConfigValue& v) {
  using T = std::remove_reference_t<decltype(c.*Member)>;
  // The number counts in the member's own unit, so the suffix of the key's name has to match the
  // member's type: 5000 is five seconds in a millisecond member but 5000 seconds in a seconds
  // member.
  c.*Member = T(static_cast<typename T::rep>(std::get<std::uint64_t>(v)));
  return true;
}

template <auto Member>
bool SetFlag(Config& c, const ConfigValue& v) {
  c.*Member = std::get<bool>(v);
  return true;
}

template <auto Member>
bool SetText(Config& c, const ConfigValue& v) {
  c.*Member = std::get<std::string>(v);
  return true;
}

// A text that must be one of an enumeration's names.
template <typename Enum, std::size_t N>
bool Choose(const std::array<Enum, N>& values, const ConfigValue& v, Enum& out) {
  const std::string& text = std::get<std::string>(v);
  // Compares exactly, case included. out keeps its value when no name matches, and the caller's
  // false becomes the error message.
  for (Enum e : values) {
    if (text == ToText(e)) {
      out = e;
      return true;
    }
  }
  return false;
}

bool SetBind(Config& c, const ConfigValue& v) {
  // A new mode is accepted only once it is in this list; its name in ToText and the key's expected
  // text in kKeys must follow. The same holds for the other setters built on Choose.
  return Choose(std::array{BindMode::Transceiver, BindMode::TransmitterReceiver}, v, c.bind);
}

bool SetReceiptRequest(Config& c, const ConfigValue& v) {
  return Choose(std::array{ReceiptRequest::All, ReceiptRequest::Final, ReceiptRequest::None}, v, c.registered_delivery);
}

bool SetReceiptStore(Config& c, const ConfigValue& v) {
  std::string error;
  const auto location = store::ParseStoreLocation(std::get<std::string>(v), error);
  // The location is parsed only to check it; the Config keeps the text as given. A well-formed
  // location whose store is not in this build is refused here as well, and ReceiptStoreRefused
  // then gives the reason.
  if (!location || !store::Built(location->kind)) return false;
  c.receipt_store = std::get<std::string>(v);
  return true;
}

// A store this driver was built without is named as such, not as a form it does not know.
std::string ReceiptStoreRefused(const ConfigValue& v) {
  std::string error;
  const std::string& text = std::get<std::string>(v);
  const auto location = store::ParseStoreLocation(text, error);
  // Empty when the text does not parse, which makes SetConfigValue fall back to listing the
  // accepted forms.
  return location ? store::NotBuilt(location->kind, text) : std::string();
}

bool SetStoreSync(Config& c, const ConfigValue& v) {
  return Choose(std::array{StoreSync::Normal, StoreSync::Full}, v, c.receipt_store_sync);
}

bool SetLog(Config& c, const ConfigValue& v) {
  // LogLevel::Off has a name in ToText but is not in this list, so "off" is refused as a setting.
  return Choose(std::array{LogLevel::Warning, LogLevel::Info, LogLevel::Debug, LogLevel::Pdu}, v, c.log);
}

bool SetAlphabet(Config& c, const ConfigValue& v) {
  using A = smpp::DefaultAlphabet;
  return Choose(std::array{A::Gsm, A::GsmPacked, A::Latin1, A::Ascii}, v, c.default_alphabet);
}

bool SetLongMessages(Config& c, const ConfigValue& v) {
  using L = smpp::LongMessages;
  return Choose(std::array{L::Udh, L::Udh16, L::Sar, L::Payload}, v, c.long_messages);
}

template <auto Member>
bool SetIdBase(Config& c, const ConfigValue& v) {
  using B = smpp::MessageIdBase;
  return Choose(std::array{B::Auto, B::Hex, B::Decimal}, v, c.*Member);
}

// A TON or NPI: a number within the key's bounds, or "auto" for today's choice per number.
template <auto Member>
bool SetAddressPart(Config& c, const ConfigValue& v) {
  if (const auto* n = std::get_if<std::uint64_t>(&v)) {
    // The bounds in kKeys (at most 18) were checked before, so nothing is lost in eight bits.
    c.*Member = static_cast<std::uint8_t>(*n);
    return true;
  }
  if (std::get<std::string>(v) != "auto") return false;
  // Assigned explicitly so that a later "auto" undoes a number set earlier.
  c.*Member = std::nullopt;
  return true;
}

// A relative time "YYMMDDhhmmss000R": years, months, days, hours, minutes, seconds.
bool IsRelativeTime(const std::string& text) {
  // Only the shape counts: fifteen digits and a final R. The ranges of the single fields are not
  // looked at.
  if (text.size() != 16 || text.back() != 'R') return false;
  for (std::size_t i = 0; i < 15; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

bool SetValidity(Config& c, const ConfigValue& v) {
  if (const auto* seconds = std::get_if<std::uint64_t>(&v)) {
    // Seconds are stored in the same text form a user may write, so readers of the field meet one
    // format: 86400 becomes "000001000000000R", one day.
    c.validity_period = RelativeTimeOf(std::chrono::seconds(*seconds));
    return true;
  }
  const std::string& text = std::get<std::string>(v);
  // An empty text is accepted too and clears a period set earlier.
  if (!text.empty() && !IsRelativeTime(text)) return false;
  c.validity_period = text;
  return true;
}

// In milliseconds: 86,400,000, the upper bound of most timer keys.
constexpr std::uint64_t kDay = 24ull * 3600 * 1000;
// About 95 years: the relative time format has two digits for the years.
constexpr std::uint64_t kMaxValiditySeconds = 3'000'000'000;
constexpr std::uint64_t kPathMax = 4096;

// Lower bounds keep a typo from turning a timer into a busy loop; upper bounds keep
// arithmetic on time points far from overflow. Texts that go into a PDU are held to the
// field's size, so that nothing the user wrote is cut on the wire.
const ConfigKey kKeys[] = {
    {"tls", ValueKind::Flag, 0, 0, SetFlag<&Config::tls>},
    {"tls_ca_file", ValueKind::Path, 0, kPathMax, SetText<&Config::tls_ca_file>},
    {"tls_verify", ValueKind::Flag, 0, 0, SetFlag<&Config::tls_verify>},
    {"tls_server_name", ValueKind::Text, 0, 253, SetText<&Config::tls_server_name>},
    {"tls_client_cert", ValueKind::Path, 0, kPathMax, SetText<&Config::tls_client_cert>},
    {"tls_client_key", ValueKind::Path, 0, kPathMax, SetText<&Config::tls_client_key>},
    {"bind", ValueKind::Text, 0, 32, SetBind, "\"transceiver\" or \"transmitter+receiver\""},
    {"system_type", ValueKind::Text, 0, 12, SetText<&Config::system_type>},
    {"address_range", ValueKind::Text, 0, 40, SetText<&Config::address_range>},
    {"throughput", ValueKind::Number, 0, 100'000, SetNumber<&Config::throughput>},
    {"registered_delivery", ValueKind::Text, 0, 32, SetReceiptRequest, "\"all\", \"final\" or \"none\""},
    {"default_alphabet", ValueKind::Text, 0, 32, SetAlphabet, "\"gsm\", \"gsm-packed\", \"latin1\" or \"ascii\""},
    {"latin1", ValueKind::Flag, 0, 0, SetFlag<&Config::latin1>},
    {"long_messages", ValueKind::Text, 0, 32, SetLongMessages, "\"udh\", \"udh16\", \"sar\" or \"payload\""},
    {"source_ton", ValueKind::NumberOrText, 0, 6, SetAddressPart<&Config::source_ton>,
     "\"auto\" or a whole number from 0 to 6"},
    {"source_npi", ValueKind::NumberOrText, 0, 18, SetAddressPart<&Config::source_npi>,
     "\"auto\" or a whole number from 0 to 18"},
    {"dest_ton", ValueKind::NumberOrText, 0, 6, SetAddressPart<&Config::dest_ton>,
     "\"auto\" or a whole number from 0 to 6"},
    {"dest_npi", ValueKind::NumberOrText, 0, 18, SetAddressPart<&Config::dest_npi>,
     "\"auto\" or a whole number from 0 to 18"},
    {"service_type", ValueKind::Text, 0, 5, SetText<&Config::service_type>},
    {"validity_period", ValueKind::NumberOrText, 1, kMaxValiditySeconds, SetValidity,
     "a number of seconds from 1 to 3000000000, or a relative time in the SMPP time format such as "
     "\"000001000000000R\" (one day)"},
    {"priority", ValueKind::Number, 0, 3, SetNumber<&Config::priority>},
    {"protocol_id", ValueKind::Number, 0, 255, SetNumber<&Config::protocol_id>},
    {"message_id_base.receipt_id_text", ValueKind::Text, 0, 32, SetIdBase<&Config::receipt_id_text>,
     "\"auto\", \"hex\" or \"decimal\""},
    {"message_id_base.receipt_id_tlv", ValueKind::Text, 0, 32, SetIdBase<&Config::receipt_id_tlv>,
     "\"auto\", \"hex\" or \"decimal\""},
    {"interface_version", ValueKind::Number, 0x33, 0x34, SetNumber<&Config::interface_version>, "0x34 or 0x33"},
    {"log", ValueKind::Text, 0, 32, SetLog, "\"warning\", \"info\", \"debug\" or \"pdu\""},
    {"log_file", ValueKind::Path, 0, kPathMax, SetText<&Config::log_file>},
    {"window", ValueKind::Number, 1, 100'000, SetNumber<&Config::window>},
    {"response_timeout_ms", ValueKind::Number, 10, kDay, SetDuration<&Config::response_timeout>},
    {"connect_timeout_ms", ValueKind::Number, 10, kDay, SetDuration<&Config::connect_timeout>},
    {"enquire_link_idle_ms", ValueKind::Number, 10, kDay, SetDuration<&Config::enquire_link_idle>},
    {"unbind_timeout_ms", ValueKind::Number, 1, kDay, SetDuration<&Config::unbind_timeout>},
    {"backoff_initial_ms", ValueKind::Number, 1, kDay, SetDuration<&Config::backoff_initial>},
    {"backoff_max_ms", ValueKind::Number, 1, kDay, SetDuration<&Config::backoff_max>},
    {"backoff_jitter_percent", ValueKind::Number, 0, 100, SetNumber<&Config::backoff_jitter_percent>},
    {"queue_limit", ValueKind::Number, 1, 100'000'000, SetNumber<&Config::queue_limit>},
    {"throttle_pause_ms", ValueKind::Number, 1, kDay, SetDuration<&Config::throttle_pause>},
    {"throttle_pause_max_ms", ValueKind::Number, 1, kDay, SetDuration<&Config::throttle_pause_max>},
    {"throttle_retry_limit", ValueKind::Number, 0, 1'000'000, SetNumber<&Config::throttle_retry_limit>},
    {"receipt_max_tracked", ValueKind::Number, 1, 100'000'000, SetNumber<&Config::receipt_max_tracked>},
    {"receipt_max_age_s", ValueKind::Number, 1, 365ull * 24 * 3600, SetDuration<&Config::receipt_max_age>},
    {"receipt_max_held", ValueKind::Number, 0, 1'000'000, SetNumber<&Config::receipt_max_held>},
    {"receipt_hold_ms", ValueKind::Number, 1, kDay, SetDuration<&Config::receipt_hold>},
    {"receipt_store", ValueKind::Text, 0, kPathMax, SetReceiptStore,
     "\"sqlite\", \"sqlite:/absolute/path\", \"redis://HOST:PORT/DB\", "
     "\"redis+sentinel://HOST:PORT[,HOST:PORT]/MASTER/DB\" or \"memory\"",
     ReceiptStoreRefused},
    {"redis_password_file", ValueKind::Path, 0, kPathMax, SetText<&Config::redis_password_file>},
    {"receipt_store_retry_ms", ValueKind::Number, 100, kDay, SetDuration<&Config::receipt_store_retry>},
    {"link_id", ValueKind::Text, 0, 64, SetText<&Config::link_id>},
    {"owner", ValueKind::Text, 0, 128, SetText<&Config::owner>},
    {"receipt_store_sync", ValueKind::Text, 0, 32, SetStoreSync, "\"normal\" or \"full\""},
    {"reassembly_max_pending", ValueKind::Number, 1, 1'000'000, SetNumber<&Config::reassembly_max_pending>},
    {"reassembly_max_age_s", ValueKind::Number, 1, 365ull * 24 * 3600, SetDuration<&Config::reassembly_max_age>},
    {"write_queue_limit", ValueKind::Number, 64 * 1024, 1ull << 30, SetNumber<&Config::write_queue_limit>},
};

// Strips spaces and tabs only. The result is a view into the caller's text and lives no longer
// than that.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool HasControl(const std::string& s) {
  // Read as unsigned char: where char is signed, the bytes of a UTF-8 letter would be negative and
  // count as below 0x20.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

std::span<const ConfigKey> ConfigKeys() { return kKeys; }

// Names match exactly; null when the key is unknown. The pointer leads into the static table, so
// it stays valid.
const ConfigKey* FindConfigKey(std::string_view name) {
  for (const ConfigKey& k : kKeys) {
    if (name == k.name) return &k;
  }
  return nullptr;
}

// Returns an empty string on success, otherwise a message that starts with the key's name. On
// failure config is unchanged.
std::string SetConfigValue(Config& config, const ConfigKey& key, const ConfigValue& value) {
  const std::string name = key.name;
  switch (key.kind) {
    case ValueKind::Number: {
      const auto* n = std::get_if<std::uint64_t>(&value);
      if (n == nullptr || *n < key.min || *n > key.max) {
        // A key's own wording comes before the generic range: interface_version reads "0x34 or
        // 0x33" instead of "from 51 to 52".
        if (key.expect != nullptr) return name + " must be " + key.expect;
        return name + " must be a whole number from " + std::to_string(key.min) + " to " + std::to_string(key.max);
      }
      break;
    }
    case ValueKind::NumberOrText: {
      const auto* n = std::get_if<std::uint64_t>(&value);
      const auto* s = std::get_if<std::string>(&value);
      // Here min and max bound the number, so a text has its own limit of 32 bytes; a bool is
      // neither and fails. The message appends expect without a null check, so a row of this kind
      // must have one.
      if ((n != nullptr && (*n < key.min || *n > key.max)) || (s != nullptr && (s->size() > 32 || HasControl(*s))) ||
          (n == nullptr && s == nullptr)) {
        return name + " must be " + key.expect;
      }
      break;
    }
    case ValueKind::Flag:
      if (!std::holds_alternative<bool>(value)) return name + " must be true or false";
      break;
    case ValueKind::Text:
    case ValueKind::Path: {
      const auto* s = std::get_if<std::string>(&value);
      // For texts max is a length in bytes, and min is not used.
      if (s == nullptr || s->size() > key.max || HasControl(*s)) {
        if (key.expect != nullptr) return name + " must be " + key.expect;
        return name + " must be a text of at most " + std::to_string(key.max) +
               " characters without control characters";
      }
      break;
    }
  }
  // The setter works on a copy, so one that refuses cannot leave config partly changed.
  Config changed = config;
  if (!key.set(changed, value)) {
    // A reason for this very value, such as a store that is not built in, tells more than the list
    // of accepted forms, so it is tried first.
    if (key.why != nullptr) {
      if (std::string why = key.why(value); !why.empty()) return name + " " + why;
    }
    return name + " must be " + (key.expect != nullptr ? key.expect : "another value");
  }
  config = std::move(changed);
  return {};
}

// Entries apply from left to right, so the last one wins when a key is repeated. A bad entry adds
// a message to errors and the rest still apply. There is no quoting: a comma ends an entry
// wherever it stands.
void ApplyConfigOverrides(std::string_view text, Config& config, std::vector<std::string>& errors) {
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view item = Trim(text.substr(0, comma));
    // The last entry needs its own case: npos + 1 wraps to 0, so substr would return the whole
    // text again and the loop would never end.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    // Doubled or trailing commas are no error.
    if (item.empty()) continue;

    // The first '=' splits the entry, so a value may contain more of them.
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      errors.push_back("'" + std::string(item) + "' is not of the form key=value");
      continue;
    }
    const std::string_view name = Trim(item.substr(0, eq));
    const std::string_view raw = Trim(item.substr(eq + 1));

    const ConfigKey* key = FindConfigKey(name);
    if (key == nullptr) {
      errors.push_back("unknown setting '" + std::string(name) + "'");
      continue;
    }
    // The value stays a text unless it reads fully as the key's kind. SetConfigValue then refuses
    // it for a number or a flag, while a NumberOrText key may still take it, as with "auto".
    ConfigValue value = std::string(raw);
    if (key->kind == ValueKind::Number || key->kind == ValueKind::NumberOrText) {
      // Decimal, or hexadecimal after 0x as TOML writes it (interface_version = 0x34).
      const bool hex = raw.starts_with("0x");
      const std::string_view digits = hex ? raw.substr(2) : raw;
      std::uint64_t v = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, hex ? 16 : 10);
      // from_chars stops at the first character that is no digit, so the end must be reached too.
      // "5000ms" stays a text and is refused; "000001000000000R" stays a text and reaches
      // SetValidity whole. A minus sign or a number beyond 64 bits also leaves a text.
      if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size()) value = v;
    } else if (key->kind == ValueKind::Flag) {
      if (raw == "true") value = true;
      if (raw == "false") value = false;
    }
    const std::string problem = SetConfigValue(config, *key, value);
    if (!problem.empty()) errors.push_back(std::string(item) + ": " + problem);
  }
}

std::string RelativeTimeOf(std::chrono::seconds duration) {
  // Broken down as a calendar does from its start, so that every field stays in its range.
  const std::time_t t = static_cast<std::time_t>(duration.count());
  std::tm tm{};
  // UTC, because a local time zone would add its offset to the duration.
  gmtime_r(&t, &tm);
  char text[80];
  // The calendar starts at 1970-01-01, so 70 years and one day are taken off; tm_mon counts from 0
  // already. 90061 seconds is 1970-01-02 01:01:01 and gives "000001010101000R"; 31 days reach
  // February 1 and give one month, "000100000000000R". kMaxValiditySeconds ends in year 95, so the
  // remainder by 100 cuts nothing from an accepted setting.
  std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02d000R", (tm.tm_year - 70) % 100, tm.tm_mon, tm.tm_mday - 1,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

// Checks settings against each other, which SetConfigValue cannot do with one key at a time. It
// belongs after the last override, since a combination refused here may exist for a moment while
// entries are applied. Empty when there is no conflict.
std::string ConflictOf(const Config& config) {
  if (config.interface_version < 0x34 &&
      (config.long_messages == smpp::LongMessages::Sar || config.long_messages == smpp::LongMessages::Payload)) {
    return "long_messages \"" + std::string(ToText(config.long_messages)) +
           "\" needs optional parameters, which interface_version 0x33 does not send: use \"udh\" or \"udh16\"";
  }
  return {};
}

smpp::TextChoice TextChoiceOf(const Config& config) { return smpp::TextChoice{config.default_alphabet, config.latin1}; }

std::string_view ToText(smpp::DefaultAlphabet alphabet) {
  // No default case, so a compiler can warn when a new enumerator is not handled. The last one
  // breaks to the return below, which gives every path a value; the other switches here do the
  // same.
  switch (alphabet) {
    case smpp::DefaultAlphabet::Gsm:
      return "gsm";
    case smpp::DefaultAlphabet::GsmPacked:
      return "gsm-packed";
    case smpp::DefaultAlphabet::Latin1:
      return "latin1";
    case smpp::DefaultAlphabet::Ascii:
      break;
  }
  return "ascii";
}

// These names also appear in the message of ConflictOf, so they must stay the words a user can
// write.
std::string_view ToText(smpp::LongMessages form) {
  switch (form) {
    case smpp::LongMessages::Udh:
      return "udh";
    case smpp::LongMessages::Udh16:
      return "udh16";
    case smpp::LongMessages::Sar:
      return "sar";
    case smpp::LongMessages::Payload:
      break;
  }
  return "payload";
}

std::string_view ToText(smpp::MessageIdBase base) {
  switch (base) {
    case smpp::MessageIdBase::Auto:
      return "auto";
    case smpp::MessageIdBase::Hex:
      return "hex";
    case smpp::MessageIdBase::Decimal:
      break;
  }
  return "decimal";
}

std::string_view ToText(BindMode mode) {
  return mode == BindMode::Transceiver ? "transceiver" : "transmitter+receiver";
}

std::string_view ToText(StoreSync sync) { return sync == StoreSync::Full ? "full" : "normal"; }

std::string_view ToText(ReceiptRequest request) {
  switch (request) {
    case ReceiptRequest::All:
      return "all";
    case ReceiptRequest::Final:
      return "final";
    case ReceiptRequest::None:
      break;
  }
  return "none";
}

std::string_view ToText(LogLevel level) {
  switch (level) {
    case LogLevel::Off:
      return "off";
    case LogLevel::Warning:
      return "warning";
    case LogLevel::Info:
      return "info";
    case LogLevel::Debug:
      return "debug";
    case LogLevel::Pdu:
      break;
  }
  return "pdu";
}

// The value of SMPP's registered_delivery field: 0x01 asks for a receipt on the final outcome,
// delivered or failed, and 0x10 adds intermediate notifications, so All is 0x01 + 0x10 = 0x11.
std::uint8_t RegisteredDeliveryFlags(ReceiptRequest request) {
  switch (request) {
    case ReceiptRequest::All:
      return 0x11;  // final receipt and intermediate notifications
    case ReceiptRequest::Final:
      return 0x01;
    case ReceiptRequest::None:
      break;
  }
  return 0x00;
}

}  // namespace tavro::driver
