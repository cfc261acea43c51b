// A sign for tests that the driver has stopped reading from its SMSCs: how many links of the
// process hold their reading now, and how many PDUs every link has handled. A test waits for
// the hold instead of for a time in which nothing came, and knows from the count how far the
// links read before it. Only the tests that link the driver's core see it: the shared library
// exports none of it. Written on the I/O thread, read on any.
#pragma once

#include <atomic>
#include <cstdint>

namespace tavro::driver {

struct ReadingProbe {
  // Links whose reading is held now; raised after the PDU that caused the hold was counted.
  inline static std::atomic<std::uint32_t> held{0};
  // PDUs handled by every link since the process started.
  inline static std::atomic<std::uint64_t> handled{0};
};

}  // namespace tavro::driver
