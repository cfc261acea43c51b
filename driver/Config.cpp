#include "driver/Config.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace tavro::driver {
namespace {

struct Key {
  const char* name;
  std::uint64_t min;
  std::uint64_t max;
  void (*set)(Config&, std::uint64_t);
};

template <typename Duration>
Duration As(std::uint64_t v) {
  return Duration(static_cast<typename Duration::rep>(v));
}

constexpr std::uint64_t kDay = 24ull * 3600 * 1000;

// Lower bounds keep a typo from turning a timer into a busy loop; upper bounds keep
// arithmetic on time points far from overflow.
const Key kKeys[] = {
    {"window", 1, 100'000, [](Config& c, std::uint64_t v) { c.window = v; }},
    {"response_timeout_ms", 10, kDay, [](Config& c, std::uint64_t v) { c.response_timeout = As<Millis>(v); }},
    {"connect_timeout_ms", 10, kDay, [](Config& c, std::uint64_t v) { c.connect_timeout = As<Millis>(v); }},
    {"enquire_link_idle_ms", 10, kDay, [](Config& c, std::uint64_t v) { c.enquire_link_idle = As<Millis>(v); }},
    {"unbind_timeout_ms", 1, kDay, [](Config& c, std::uint64_t v) { c.unbind_timeout = As<Millis>(v); }},
    {"backoff_initial_ms", 1, kDay, [](Config& c, std::uint64_t v) { c.backoff_initial = As<Millis>(v); }},
    {"backoff_max_ms", 1, kDay, [](Config& c, std::uint64_t v) { c.backoff_max = As<Millis>(v); }},
    {"backoff_jitter_percent", 0, 100, [](Config& c, std::uint64_t v) { c.backoff_jitter_percent = static_cast<unsigned>(v); }},
    {"queue_limit", 1, 100'000'000, [](Config& c, std::uint64_t v) { c.queue_limit = v; }},
    {"throttle_pause_ms", 1, kDay, [](Config& c, std::uint64_t v) { c.throttle_pause = As<Millis>(v); }},
    {"throttle_pause_max_ms", 1, kDay, [](Config& c, std::uint64_t v) { c.throttle_pause_max = As<Millis>(v); }},
    {"throttle_retry_limit", 0, 1'000'000, [](Config& c, std::uint64_t v) { c.throttle_retry_limit = static_cast<unsigned>(v); }},
    {"receipt_max_tracked", 1, 100'000'000, [](Config& c, std::uint64_t v) { c.receipt_max_tracked = v; }},
    {"receipt_max_age_s", 1, 365ull * 24 * 3600, [](Config& c, std::uint64_t v) { c.receipt_max_age = As<std::chrono::seconds>(v); }},
    {"receipt_max_held", 0, 1'000'000, [](Config& c, std::uint64_t v) { c.receipt_max_held = v; }},
    {"receipt_hold_ms", 1, kDay, [](Config& c, std::uint64_t v) { c.receipt_hold = As<Millis>(v); }},
    {"reassembly_max_pending", 1, 1'000'000, [](Config& c, std::uint64_t v) { c.reassembly_max_pending = v; }},
    {"reassembly_max_age_s", 1, 365ull * 24 * 3600, [](Config& c, std::uint64_t v) { c.reassembly_max_age = As<std::chrono::seconds>(v); }},
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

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
    const std::string_view value = Trim(item.substr(eq + 1));

    const Key* key = nullptr;
    for (const Key& k : kKeys) {
      if (name == k.name) key = &k;
    }
    if (key == nullptr) {
      errors.push_back("unknown setting '" + std::string(name) + "'");
      continue;
    }
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
      errors.push_back("'" + std::string(value) + "' is not a whole number for " + key->name);
      continue;
    }
    if (v < key->min || v > key->max) {
      errors.push_back(std::string(key->name) + "=" + std::string(value) + " is out of range (" +
                       std::to_string(key->min) + " to " + std::to_string(key->max) + ")");
      continue;
    }
    key->set(config, v);
  }
}

std::vector<std::string> ConfigKeys() {
  std::vector<std::string> names;
  for (const Key& k : kKeys) names.emplace_back(k.name);
  return names;
}

}  // namespace tavro::driver
