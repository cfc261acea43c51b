// "10 s" or "300 ms": a duration as the host reads it in a notification.
#pragma once

#include <chrono>
#include <string>

namespace tavro::driver {

inline std::string DurationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

}  // namespace tavro::driver
