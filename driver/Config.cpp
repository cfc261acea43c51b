#include "driver/Config.h"

#include <array>
#include <charconv>
#include <limits>
#include <type_traits>

#include "driver/store/StoreLocation.h"

namespace tavro::driver {
namespace {

template <auto Member>
bool SetNumber(Config& c, const ConfigValue& v) {
  using T = std::remove_reference_t<decltype(c.*Member)>;
  c.*Member = static_cast<T>(std::get<std::uint64_t>(v));
  return true;
}

template <auto Member>
bool SetDuration(Config& c, const ConfigValue& v) {
  using T = std::remove_reference_t<decltype(c.*Member)>;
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
  for (Enum e : values) {
    if (text == ToText(e)) {
      out = e;
      return true;
    }
  }
  return false;
}

bool SetBind(Config& c, const ConfigValue& v) {
  return Choose(std::array{BindMode::Transceiver, BindMode::TransmitterReceiver}, v, c.bind);
}

bool SetReceiptRequest(Config& c, const ConfigValue& v) {
  return Choose(std::array{ReceiptRequest::All, ReceiptRequest::Final, ReceiptRequest::None}, v, c.registered_delivery);
}

bool SetReceiptStore(Config& c, const ConfigValue& v) {
  std::string error;
  if (!store::ParseStoreLocation(std::get<std::string>(v), error)) return false;
  c.receipt_store = std::get<std::string>(v);
  return true;
}

bool SetStoreSync(Config& c, const ConfigValue& v) {
  return Choose(std::array{StoreSync::Normal, StoreSync::Full}, v, c.receipt_store_sync);
}

bool SetLog(Config& c, const ConfigValue& v) {
  return Choose(std::array{LogLevel::Warning, LogLevel::Info, LogLevel::Debug, LogLevel::Pdu}, v, c.log);
}

constexpr std::uint64_t kDay = 24ull * 3600 * 1000;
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
     "\"sqlite\", \"sqlite:/absolute/path\", \"redis://HOST:PORT/DB\" or \"memory\""},
    {"redis_password_file", ValueKind::Path, 0, kPathMax, SetText<&Config::redis_password_file>},
    {"receipt_store_retry_ms", ValueKind::Number, 100, kDay, SetDuration<&Config::receipt_store_retry>},
    {"receipt_store_sync", ValueKind::Text, 0, 32, SetStoreSync, "\"normal\" or \"full\""},
    {"reassembly_max_pending", ValueKind::Number, 1, 1'000'000, SetNumber<&Config::reassembly_max_pending>},
    {"reassembly_max_age_s", ValueKind::Number, 1, 365ull * 24 * 3600, SetDuration<&Config::reassembly_max_age>},
    {"write_queue_limit", ValueKind::Number, 64 * 1024, 1ull << 30, SetNumber<&Config::write_queue_limit>},
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool HasControl(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

std::span<const ConfigKey> ConfigKeys() { return kKeys; }

const ConfigKey* FindConfigKey(std::string_view name) {
  for (const ConfigKey& k : kKeys) {
    if (name == k.name) return &k;
  }
  return nullptr;
}

std::string SetConfigValue(Config& config, const ConfigKey& key, const ConfigValue& value) {
  const std::string name = key.name;
  switch (key.kind) {
    case ValueKind::Number: {
      const auto* n = std::get_if<std::uint64_t>(&value);
      if (n == nullptr || *n < key.min || *n > key.max) {
        return name + " must be a whole number from " + std::to_string(key.min) + " to " + std::to_string(key.max);
      }
      break;
    }
    case ValueKind::Flag:
      if (!std::holds_alternative<bool>(value)) return name + " must be true or false";
      break;
    case ValueKind::Text:
    case ValueKind::Path: {
      const auto* s = std::get_if<std::string>(&value);
      if (s == nullptr || s->size() > key.max || HasControl(*s)) {
        if (key.expect != nullptr) return name + " must be " + key.expect;
        return name + " must be a text of at most " + std::to_string(key.max) +
               " characters without control characters";
      }
      break;
    }
  }
  Config changed = config;
  if (!key.set(changed, value)) return name + " must be " + (key.expect != nullptr ? key.expect : "another value");
  config = std::move(changed);
  return {};
}

void ApplyConfigOverrides(std::string_view text, Config& config, std::vector<std::string>& errors) {
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view item = Trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (item.empty()) continue;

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
    ConfigValue value = std::string(raw);
    if (key->kind == ValueKind::Number) {
      std::uint64_t v = 0;
      const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
      if (!raw.empty() && ec == std::errc() && end == raw.data() + raw.size()) value = v;
    } else if (key->kind == ValueKind::Flag) {
      if (raw == "true") value = true;
      if (raw == "false") value = false;
    }
    const std::string problem = SetConfigValue(config, *key, value);
    if (!problem.empty()) errors.push_back(std::string(item) + ": " + problem);
  }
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
