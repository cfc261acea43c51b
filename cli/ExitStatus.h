// The exit statuses of tavro-sms, as its --help lists them.
#pragma once

namespace tavro::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitNotDelivered = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoConnection = 3;
inline constexpr int kExitNoAnswer = 4;
inline constexpr int kExitInterrupted = 130;  // as a shell reports a program ended by Ctrl+C

}  // namespace tavro::cli
