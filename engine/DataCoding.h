// What a submit's data_coding means to the engine: SMPP 3.4's own values, and the coding groups
// of GSM 03.38 that SMPP 3.4 takes over (message waiting indication, message class) or that
// clients send beside them (general data coding with a message class, message waiting in UCS2).
// Those are taken and delivered as they came; the rest has no meaning and is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavro::engine {

struct DataCodingMeaning {
  bool known = false;
  // GSM 03.38 message class 0 to 3 (0: shown at once and not stored, a "flash" SMS), when the
  // coding names one.
  std::optional<std::uint8_t> messageClass;
  // For one that is not known: what is wrong with it, for the log.
  std::string problem;
  // The alphabet a GSM 03.38 group names ("GSM 03.38", "8-bit data", "UCS2"); null for SMPP's own
  // codings and the unknown ones.
  const char* alphabet = nullptr;
};

DataCodingMeaning MeaningOf(std::uint8_t dataCoding);

}  // namespace tavro::engine
