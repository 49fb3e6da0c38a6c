// SPDX-License-Identifier: MIT
// The conversion of the PC timer's reading to milliseconds. Portable: the
// DOS clock uses it, and every build tests it.
#include "support/clock.h"

namespace {

// A latched count at or above this had just been reloaded: it belongs to the
// tick that began between the two counter reads.
constexpr uint16_t kReloadedCount = 0x8000;

// The scale of one input clock: kScale / 2^24 ms, less kCorrection / 2^32
// of that.
constexpr uint64_t kScale = 14061;
constexpr uint32_t kCorrection = 25110;

}  // namespace

uint32_t TimerMilliseconds(const TimerReading& reading) {
  const bool newTick =
      static_cast<uint16_t>(reading.firstTicks) != static_cast<uint16_t>(reading.secondTicks) &&
      reading.latchedCount >= kReloadedCount;
  const uint32_t ticks = newTick ? reading.secondTicks : reading.firstTicks;
  // The position within the tick: the count runs down, a latched 0 being the
  // last position of the tick that ends.
  const uint32_t position = static_cast<uint16_t>(~reading.latchedCount);
  const uint64_t clocks = uint64_t{ticks} << 16 | position;  // 48 bits
  const auto scaled = static_cast<uint32_t>(clocks * kScale >> 24);
  const uint32_t correction = (scaled >> 16) * kCorrection >> 16;
  return scaled - correction;
}
