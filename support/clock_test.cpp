// SPDX-License-Identifier: MIT
#include "support/clock.h"

#include <gtest/gtest.h>

#include "support/fake/dos_fake.h"

namespace {

TEST(Clock, MillisecondsSinceMidnight) {
  struct Case {
    uint32_t anchorWall;
    uint64_t anchorMonotonic, monotonic;
    uint32_t reading;
  };
  const Case cases[] = {
      {0, 0, 0, 0},
      {1'000, 500, 500, 1'000},
      {1'000, 500, 1'750, 2'250},
      {36'000'000, 1'000'000'000'000, 1'000'000'000'001, 36'000'001},  // a monotonic count that is large
      {86'399'000, 0, 999, 86'399'999},                                // the last millisecond of the day
      {86'399'000, 0, 1'000, 0},                                       // midnight
      {86'399'000, 0, 1'250, 250},
      {86'399'000, 0, 1'000 + 86'400'000, 0},  // a run of more than a day
      {5'000, 200, 100, 5'000},                // a monotonic time before the anchor counts as the anchor
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.anchorWall << " " << c.anchorMonotonic << " " << c.monotonic);
    EXPECT_EQ(MillisecondsSinceMidnight(c.anchorWall, c.anchorMonotonic, c.monotonic), c.reading);
  }
}

TEST(Clock, TimerMilliseconds) {
  struct Case {
    uint32_t firstTicks, secondTicks;
    uint16_t latchedCount;
    uint32_t reading;
  };
  const Case cases[] = {
      {0, 0, 0xFFFF, 0},    // midnight, the first input clock
      {1, 1, 0x0000, 109},  // a latched 0 is the last position of its tick
      {18, 18, 0x8000, 1'016},
      {65'536, 65'536, 0x8000, 3'599'623},         // the correction at work
      {1'573'039, 1'573'039, 0x0001, 86'399'946},  // the last tick of a day
      {1'573'039, 1'573'039, 0x0000, 86'399'946},
      // A tick between the two counter reads: the count tells which it was.
      {5, 6, 0x0010, 329},  // a low count: the tick that was ending
      {5, 6, 0x0000, 329},
      {5, 6, 0x7FFF, 302},
      {5, 6, 0xFFF0, 329},  // a high count: just reloaded, the new tick
      {5, 6, 0x8000, 357},
      // Equal low words: the first reading, both of its words, whatever the count.
      {5, 5, 0xFFF0, 274},
      {0x0001'0005, 0x0002'0005, 0xFFF0, 3'599'870},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.firstTicks << " " << c.secondTicks << " " << c.latchedCount);
    EXPECT_EQ(TimerMilliseconds({c.firstTicks, c.secondTicks, c.latchedCount}), c.reading);
  }
}

// The reading at `clocks` input clocks since midnight.
uint32_t MillisecondsAtClock(uint64_t clocks) {
  const auto ticks = static_cast<uint32_t>(clocks >> 16);
  return TimerMilliseconds({ticks, ticks, static_cast<uint16_t>(~clocks)});
}

// The reading never falls within a day: not where the correction grows by
// one (each time the scaled value passes a multiple of 65536), nor anywhere
// on a sweep of the whole day; and it stays below a day.
TEST(Clock, TimerMillisecondsNeverDecreaseWithinADay) {
  constexpr uint64_t kClocksPerDay = uint64_t{1'573'040} << 16;
  for (uint64_t step = 65536; step < kMillisecondsPerDay; step += 65536) {
    // The first input clock whose scaled value reaches `step`.
    const uint64_t at = ((step << 24) + 14060) / 14061;
    for (uint64_t clocks = at - 2000; clocks < at + 2000; ++clocks)
      ASSERT_LE(MillisecondsAtClock(clocks), MillisecondsAtClock(clocks + 1)) << clocks;
  }
  constexpr uint64_t kStride = 65537;  // a tick and one clock: every position in turn
  for (uint64_t clocks = 0; clocks + kStride < kClocksPerDay; clocks += kStride)
    ASSERT_LE(MillisecondsAtClock(clocks), MillisecondsAtClock(clocks + kStride)) << clocks;
  EXPECT_EQ(MillisecondsAtClock(kClocksPerDay - 1), 86'399'946u);
  EXPECT_LT(MillisecondsAtClock(kClocksPerDay - 1), kMillisecondsPerDay);
}

TEST(Clock, AnchorsOnceToTheWallClockAndFollowsTheMonotonicOne) {
  Fake().wallMilliseconds = 86'398'000;
  Fake().monotonicMilliseconds = 7'000;
  Fake().monotonicStep = 900;
  // The anchor, at the start, reads the wall clock and 7000; the readings
  // see 7900, 8800, ...
  ClockStart();
  EXPECT_EQ(ClockMilliseconds(), 86'398'900u);
  Fake().wallMilliseconds = 5;  // read once only: a wall clock step changes nothing
  EXPECT_EQ(ClockMilliseconds(), 86'399'800u);
  EXPECT_EQ(ClockMilliseconds(), 700u);  // past midnight
  ResetClock();
  EXPECT_EQ(ClockMilliseconds(), 5u + 900u);
}

}  // namespace
