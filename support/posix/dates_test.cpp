// SPDX-License-Identifier: MIT
// The POSIX platform layer's dates and clocks: file times as DOS packed local
// times, in zones of every kind, and the clock against the wall clock.
#include <time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/clock.h"
#include "support/dos.h"
#include "support/posix/dos_posix.h"
#include "test/test_util.h"

namespace {

TEST(PosixPlatform, PackedDateTimeIsLocalAndClamped) {
  const uint32_t kEarliest = PackDosDateTime(1980, 1, 1, 0, 0, 0);
  const uint32_t kLatest = PackDosDateTime(2107, 12, 31, 23, 59, 58);
  struct Case {
    const char* what;
    time_t seconds;
    uint32_t packed;
  };
  const Case cases[] = {
      {"an odd second rounds down", LocalTime(2001, 2, 3, 4, 5, 7), PackDosDateTime(2001, 2, 3, 4, 5, 6)},
      {"an even second", LocalTime(1995, 3, 5, 9, 7, 8), PackDosDateTime(1995, 3, 5, 9, 7, 8)},
      {"the first moment", LocalTime(1980, 1, 1, 0, 0, 0), kEarliest},
      {"before it", LocalTime(1979, 12, 31, 23, 59, 59), kEarliest},
      {"1970", 0, kEarliest},
      {"long before", -(1LL << 40), kEarliest},
      {"the last moment", LocalTime(2107, 12, 31, 23, 59, 59), kLatest},
      {"after it", LocalTime(2108, 1, 1, 0, 0, 0), kLatest},
      {"beyond any calendar", static_cast<time_t>(1) << 62, kLatest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DosPackedDateTime(c.seconds), c.packed);
  }
}

// The packed form straight from localtime_r, one call per time.
uint32_t PackedByLocaltime(time_t seconds) {
  tm local{};
  if (!localtime_r(&seconds, &local)) return PackDosDateTime(seconds < 0 ? 1979 : 2108, 1, 1, 0, 0, 0);
  return PackDosDateTime(int64_t{local.tm_year} + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                         local.tm_min, local.tm_sec);
}

// Local time minus UTC by the clock's fields: it changes at a zone's
// transitions and, in a zone that counts them, after a leap second.
int64_t FieldOffset(time_t seconds) {
  tm local{};
  EXPECT_TRUE(localtime_r(&seconds, &local));
  return static_cast<int64_t>(timegm(&local)) - seconds;
}

// Every second from 1981 to 2040 after which that offset changes, found
// six hours at a time.
std::vector<time_t> OffsetChanges() {
  constexpr time_t kStep = 6 * 3600;
  std::vector<time_t> changes;
  for (time_t at = 347'155'200; at < 2'208'988'800; at += kStep) {
    if (FieldOffset(at) == FieldOffset(at + kStep)) continue;
    time_t same = at;
    time_t changed = at + kStep;
    while (changed - same > 1) {
      const time_t middle = same + (changed - same) / 2;
      (FieldOffset(middle) == FieldOffset(at) ? same : changed) = middle;
    }
    changes.push_back(changed);
  }
  return changes;
}

TEST(PosixPlatform, PackedDateTimeIsLocaltimesAroundEveryZoneChange) {
  struct Zone {
    const char* tz;
    size_t leastChanges;  // so that a zone the system lacks (read as UTC) fails
  };
  const Zone zones[] = {
      {"Europe/Berlin", 100},
      {"America/New_York", 100},
      {"Europe/Dublin", 100},                      // winter time is the negative change
      {"Australia/Lord_Howe", 100},                // a half-hour change, at half past a UTC hour
      {"America/St_Johns", 100},                   // half-hour zone, changes at half past
      {"Pacific/Apia", 10},                        // skipped a whole day in 2011
      {"Africa/Casablanca", 50},                   // changes before and after Ramadan
      {"right/Europe/Berlin", 110},                // leap seconds as well
      {"XST-5:45XDT,M3.5.0/2:30,M10.5.0/3", 100},  // a rule of the TZ variable itself
      {"UTC", 0},
  };
  const char* saved = std::getenv("TZ");
  const std::string savedZone = saved ? saved : "";
  for (const Zone& zone : zones) {
    SCOPED_TRACE(zone.tz);
    setenv("TZ", zone.tz, 1);
    tzset();
    // A thread of its own, so that no offset kept from another zone is used.
    std::thread([&] {
      const std::vector<time_t> changes = OffsetChanges();
      EXPECT_GE(changes.size(), zone.leastChanges);
      size_t wrong = 0;
      const auto check = [&](time_t at) {
        if (DosPackedDateTime(at) == PackedByLocaltime(at)) return;
        if (++wrong <= 5) ADD_FAILURE() << "at " << at;
      };
      // Each change approached from both sides, so that an hour is first
      // converted on either side of it.
      for (const time_t change : changes) {
        for (time_t at = change - 3660; at <= change + 3660; at += 30) check(at);
        for (time_t at = change + 3661; at >= change - 3661; at -= 29) check(at);
        for (const time_t near : {change - 1, change, change + 1, change - 3600, change + 3599}) check(near);
      }
      EXPECT_EQ(wrong, 0u);
    }).join();
  }
  if (saved)
    setenv("TZ", savedZone.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(PosixPlatform, ClockFollowsTheWallClock) {
  ResetClock();
  const uint32_t wall = DosWallMillisecondsOfDay();
  uint32_t last = ClockMilliseconds();
  const uint32_t apart = (last + kMillisecondsPerDay - wall) % kMillisecondsPerDay;
  EXPECT_LT(std::min(apart, kMillisecondsPerDay - apart), 2000u);
  for (int i = 0; i < 1000; ++i) {
    const uint32_t now = ClockMilliseconds();
    EXPECT_LT(now, kMillisecondsPerDay);
    if (now < last) {
      EXPECT_LT(now, 2000u) << "only midnight turns the clock back";
    }
    last = now;
  }
}

}  // namespace
