// SPDX-License-Identifier: MIT
#include "support/clock.h"

#include <optional>

#include "support/dos.h"

namespace {

// Times a run by reading the wall clock once and adding the monotonic time elapsed since, so later
// wall clock steps change nothing until ResetClock drops the anchor.
struct ClockAnchor {
  uint32_t wall;
  uint64_t monotonic;
};

std::optional<ClockAnchor>& Anchor() {
  static std::optional<ClockAnchor> anchor;
  return anchor;
}

const ClockAnchor& Anchored() {
  std::optional<ClockAnchor>& anchor = Anchor();
  if (!anchor) anchor = ClockAnchor{DosWallMillisecondsOfDay(), DosMonotonicMilliseconds()};
  return *anchor;
}

}  // namespace

// Anchored before any thread of the run reads the clock: the directories of
// a tree each read it on their own thread.
void ClockStart() { Anchored(); }

uint32_t ClockMilliseconds() {
  const ClockAnchor& anchor = Anchored();
  return MillisecondsSinceMidnight(anchor.wall, anchor.monotonic, DosMonotonicMilliseconds());
}

uint32_t MillisecondsSinceMidnight(uint32_t anchorWall, uint64_t anchorMonotonic, uint64_t monotonic) {
  // Unsigned subtraction would wrap to a huge span if the monotonic time lay before the anchor.
  const uint64_t elapsed = monotonic > anchorMonotonic ? monotonic - anchorMonotonic : 0;
  // An anchor of 86,399,000 with 1,250 elapsed passes midnight and gives 250.
  return static_cast<uint32_t>((anchorWall + elapsed) % kMillisecondsPerDay);
}

void ResetClock() { Anchor().reset(); }
