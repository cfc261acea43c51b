// The bodies the API takes, read strictly: malformed JSON, a field it does not know, a wrong type
// or a value out of range is refused in words (BadRequest), never ignored or guessed at.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/Faults.h"

namespace tavro::engine::web {

class BadRequest : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// POST /api/mo: {"from": "+4915550001", "to": "admin", "text": "...", "coding": "gsm" | "ucs2"}
struct MoRequest {
  enum class Coding { Auto, Gsm, Ucs2 };
  std::string from;
  std::string to;  // an account's system id or phone number
  std::u16string text;
  Coding coding = Coding::Auto;  // Auto: GSM 03.38 when the text fits it, else UCS2
};
MoRequest ParseMo(std::string_view body);

// PUT /api/faults: any of {"throttle": N | null, "failEvery": N | null, "stopAnswering": bool,
// "dropLink": bool}; what it leaves out stays as it is.
struct FaultsRequest {
  // A count the request names: nullopt when it switches it off.
  struct Count {
    bool given = false;
    std::optional<std::uint32_t> value;
  };
  Count throttle;
  Count failEvery;
  std::optional<bool> stopAnswering;
  std::optional<bool> dropLink;
};
FaultsRequest ParseFaults(std::string_view body);
// The faults after the request: stopAnswering and dropLink are the zero of stopAnsweringAfter
// and dropAfter, so switching one off leaves a count from the command line as it was.
FaultOptions Applied(FaultOptions faults, const FaultsRequest& request);

// POST /api/login: {"token": "..."}
std::string ParseLogin(std::string_view body);

}  // namespace tavro::engine::web
