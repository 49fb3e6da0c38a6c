// SPDX-License-Identifier: MIT
// The millisecond clock that times a run: milliseconds since local midnight,
// finer than the PC's 55 ms tick. There is no timer chip to program here, so
// the wall clock is read once and a monotonic clock carries it forward.
#ifndef WEXIL_SUPPORT_CLOCK_H_
#define WEXIL_SUPPORT_CLOCK_H_

#include <cstdint>

inline constexpr uint32_t kMillisecondsPerDay = 86'400'000;

// Prepares the clock once at start-up. Nothing needs preparing here.
void ClockStart();

// Milliseconds since local midnight, below kMillisecondsPerDay. Never
// decreases within a day and starts again near 0 at midnight. The first
// reading anchors the clock to the wall clock.
uint32_t ClockMilliseconds();

// The reading at `monotonic` for a clock anchored at wall time `anchorWall`
// (milliseconds since midnight) and monotonic time `anchorMonotonic`. A
// monotonic time before the anchor counts as the anchor itself.
uint32_t MillisecondsSinceMidnight(uint32_t anchorWall, uint64_t anchorMonotonic, uint64_t monotonic);

// Forgets the anchor, so the next reading takes a fresh one. For tests.
void ResetClock();

#endif  // WEXIL_SUPPORT_CLOCK_H_
