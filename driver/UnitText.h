// Durations and sizes as the host reads them in a notification: "10 s", "300 ms", "64 KiB".
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace tavro::driver {

inline std::string DurationText(std::chrono::milliseconds d) {
  const auto ms = d.count();
  if (ms >= 3'600'000 && ms % 3'600'000 == 0) return std::to_string(ms / 3'600'000) + " h";
  if (ms >= 60'000 && ms % 60'000 == 0) return std::to_string(ms / 60'000) + " min";
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

inline std::string ByteText(std::size_t bytes) {
  if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace tavro::driver
