// Delays between reconnection attempts.
#pragma once

#include "driver/Config.h"

namespace tavro::driver {

// The wait before reconnection attempt n (1 for the first retry): backoff_initial doubled per
// earlier attempt, capped at backoff_max, then varied by up to backoff_jitter_percent.
// unit is a random number in [0, 1): 0.5 gives the undisturbed delay. Never above backoff_max.
Millis BackoffDelay(const Config& config, unsigned attempt, double unit);

}  // namespace tavro::driver
