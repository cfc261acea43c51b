/*
 * Keeps one clock pointer per thread, which nested UseClock objects swap and restore in stack
 * order.
 */
#include "driver/Clock.h"

namespace tavro::driver {
namespace {

thread_local Clock* current = nullptr;

}  // namespace

Clock& IoClock::Current() { return current != nullptr ? *current : SystemClock(); }

UseClock::UseClock(Clock& clock) : previous_(current) { current = &clock; }

UseClock::~UseClock() { current = previous_; }

}  // namespace tavro::driver
