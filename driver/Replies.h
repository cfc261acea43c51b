// Replies of infoReceivedStart. The fixed texts are static, so a reply that is never given back
// leaks nothing; any other text is kept here until infoReceivedEnd hands it back.
#pragma once

#include <string>

namespace tavro::driver::reply {

inline constexpr const char* kAccepted = "accepted";
inline constexpr const char* kOk = "ok";
inline constexpr const char* kNotConnected = "not connected";
inline constexpr const char* kQueueFull = "queue full";
inline constexpr const char* kInvalidHandle = "invalid driver handle";
inline constexpr const char* kUnknownCommand = "unknown command";
inline constexpr const char* kNoRecipient = "invalid envelope: no recipient";
inline constexpr const char* kTooLong = "invalid envelope: message too long";

// The reply for text: one of the fixed texts when it matches one, otherwise a copy that stays
// valid until Release.
const char* Make(const std::string& text);
// Gives a reply back. Null, a fixed text, a pointer already given back or one that never was a
// reply: nothing happens.
void Release(const char* reply);
// Dynamic replies not given back yet.
std::size_t Outstanding();

}  // namespace tavro::driver::reply
