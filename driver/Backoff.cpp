/*
 * Computes a wait from its arguments alone; the caller supplies the random number, so equal
 * arguments give equal delays.
 */
#include "driver/Backoff.h"

#include <algorithm>

namespace tavro::driver {

Millis BackoffDelay(const Config& config, unsigned attempt, double unit) {
  const double initial = static_cast<double>(config.backoff_initial.count());
  const double cap = static_cast<double>(std::max(config.backoff_max, config.backoff_initial).count());
  double base = initial;
  // With 1000 ms initial and a 30000 ms cap, attempt 4 doubles three times to 8000. Stopping at
  // the cap keeps a huge attempt number from looping on.
  for (unsigned i = 1; i < attempt && base < cap; ++i) base *= 2;
  base = std::min(base, cap);
  const double jitter = static_cast<double>(config.backoff_jitter_percent) / 100.0;
  // Maps unit 0 to 1 onto -1 to +1: 20 percent on 8000 ms gives 6400 to 9600. The clamp below
  // means a base already at the cap can only get shorter.
  const double factor = 1.0 + jitter * (2.0 * std::clamp(unit, 0.0, 1.0) - 1.0);
  const double delay = std::clamp(base * factor, 1.0, cap);
  return Millis(static_cast<Millis::rep>(delay));
}

}  // namespace tavro::driver
