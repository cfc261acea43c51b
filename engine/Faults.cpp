#include "engine/Faults.h"

#include <array>
#include <utility>

#include "smpp/Pdu.h"

namespace tavro::engine {
namespace {

constexpr std::array<std::pair<std::string_view, HostileMode>, 6> kHostileModes{{
    {"bad-length", HostileMode::BadLength},
    {"short-length", HostileMode::ShortLength},
    {"wrong-seq", HostileMode::WrongSeq},
    {"unsolicited", HostileMode::Unsolicited},
    {"truncated", HostileMode::Truncated},
    {"garbage", HostileMode::Garbage},
}};

}  // namespace

std::optional<HostileMode> HostileModeFromName(std::string_view name) {
  for (const auto& [text, mode] : kHostileModes)
    if (text == name) return mode;
  return std::nullopt;
}

std::string_view HostileModeName(HostileMode mode) {
  for (const auto& [text, m] : kHostileModes)
    if (m == mode) return text;
  return "none";
}

std::uint32_t SubmitFaults::Decide(Clock::TimePoint now) {
  if (options_.throttle) {
    if (now - windowStart_ >= std::chrono::seconds(1)) {
      windowStart_ = now;
      inWindow_ = 0;
    }
    if (inWindow_ >= *options_.throttle) return smpp::status::RTHROTTLED;
    ++inWindow_;
  }
  ++submits_;
  if (options_.queueFullEvery && submits_ % *options_.queueFullEvery == 0) return smpp::status::RMSGQFUL;
  if (options_.failEvery && submits_ % *options_.failEvery == 0) return smpp::status::RSUBMITFAIL;
  return smpp::status::ROK;
}

}  // namespace tavro::engine
