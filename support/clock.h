// SPDX-License-Identifier: MIT
// The millisecond clock that times a run: milliseconds since local midnight,
// finer than the PC's 55 ms tick. On DOS it combines the BIOS tick counter
// with the position of the timer chip within the running tick
// (support/msdos/clock_pc.cpp); elsewhere there is no timer chip to program, so the wall
// clock is read once and a monotonic clock carries it forward (clock.cpp).
#ifndef WEXIL_SUPPORT_CLOCK_H_
#define WEXIL_SUPPORT_CLOCK_H_

#include <cstdint>

inline constexpr uint32_t kMillisecondsPerDay = 86'400'000;

// Prepares the clock once at start-up, before any thread reads it: on DOS it
// sets channel 0 of the timer chip to mode 2 with the standard reload;
// elsewhere it anchors the clock to the wall clock.
void ClockStart();

// Milliseconds since local midnight, below kMillisecondsPerDay. Never
// decreases within a day and starts again near 0 at midnight. Without
// ClockStart, the first reading anchors the clock.
uint32_t ClockMilliseconds();

// The reading at `monotonic` for a clock anchored at wall time `anchorWall`
// (milliseconds since midnight) and monotonic time `anchorMonotonic`. A
// monotonic time before the anchor counts as the anchor itself.
uint32_t MillisecondsSinceMidnight(uint32_t anchorWall, uint64_t anchorMonotonic, uint64_t monotonic);

// One reading of the PC's two time sources: the BIOS tick counter read
// twice, with interrupts enabled in between and the timer chip's count of
// channel 0 latched there. Channel 0 counts down from 65536 once per tick
// at 1,193,182 Hz.
struct TimerReading {
  uint32_t firstTicks = 0;
  uint32_t secondTicks = 0;
  uint16_t latchedCount = 0;
};

// The milliseconds since midnight of a timer reading. When a tick fell
// between the two counter reads, the latched count tells which tick it
// belongs to: 0x8000 or more, the new one. The input clocks since midnight
// are then scaled by 14061 / 2^24 * (1 - 25110 / 2^32) ms each, in exact
// integer arithmetic; the result never decreases as they grow.
uint32_t TimerMilliseconds(const TimerReading& reading);

// Forgets the anchor, so the next reading takes a fresh one. For tests.
void ResetClock();

#endif  // WEXIL_SUPPORT_CLOCK_H_
