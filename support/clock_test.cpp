// SPDX-License-Identifier: MIT
#include "support/clock.h"

#include <gtest/gtest.h>

#include "support/dos_fake.h"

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
      {86'399'000, 0, 999, 86'399'999},   // the last millisecond of the day
      {86'399'000, 0, 1'000, 0},          // midnight
      {86'399'000, 0, 1'250, 250},
      {86'399'000, 0, 1'000 + 86'400'000, 0},  // a run of more than a day
      {5'000, 200, 100, 5'000},  // a monotonic time before the anchor counts as the anchor
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.anchorWall << " " << c.anchorMonotonic << " " << c.monotonic);
    EXPECT_EQ(MillisecondsSinceMidnight(c.anchorWall, c.anchorMonotonic, c.monotonic), c.reading);
  }
}

TEST(Clock, AnchorsOnceToTheWallClockAndFollowsTheMonotonicOne) {
  ClockStart();
  Fake().wallMilliseconds = 86'398'000;
  Fake().monotonicMilliseconds = 7'000;
  Fake().monotonicStep = 900;
  // The anchor reads the wall clock and 7000; the readings see 7900, 8800, ...
  EXPECT_EQ(ClockMilliseconds(), 86'398'900u);
  Fake().wallMilliseconds = 5;  // read once only: a wall clock step changes nothing
  EXPECT_EQ(ClockMilliseconds(), 86'399'800u);
  EXPECT_EQ(ClockMilliseconds(), 700u);  // past midnight
  ResetClock();
  EXPECT_EQ(ClockMilliseconds(), 5u + 900u);
}

}  // namespace
