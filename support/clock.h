// The millisecond clock that times a list-mode run.
#ifndef WEXIL_SUPPORT_CLOCK_H_
#define WEXIL_SUPPORT_CLOCK_H_

#include <cstdint>

// Prepares the clock; called once at start-up, before the first reading.
void ClockStart();

// Milliseconds since local midnight, below 86,400,000.
uint32_t ClockMilliseconds();

#endif  // WEXIL_SUPPORT_CLOCK_H_
