/*
 * Turns the counters into one line of text: the first five are written even at zero, while drops
 * and expiries are added only when there were some.
 */
#include "engine/Stats.h"

namespace tavro::engine {

std::string SummaryLine(const Stats& s) {
  std::string line = "summary: sessions " + std::to_string(s.sessions) + ", binds " + std::to_string(s.binds) +
                     ", submits " + std::to_string(s.submits) + ", delivered " + std::to_string(s.delivered) +
                     ", receipts " + std::to_string(s.receipts);
  if (s.dropped) line += ", dropped " + std::to_string(s.dropped);
  if (s.expired) line += ", expired " + std::to_string(s.expired);
  return line;
}

}  // namespace tavro::engine
