// SPDX-License-Identifier: MIT
// The POSIX platform layer's dates and clocks: a file's time as a DOS packed
// local time, the date and time of day, and the monotonic clock.
#include <time.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "support/dos.h"
#include "support/posix/dos_posix.h"

namespace {

constexpr int64_t kSecondsPerHour = 3600;
constexpr int64_t kSecondsPerDay = 86400;
// Beyond some 35,000 years from 1970 every date clamps; there the hour
// arithmetic could overflow, so such times go to localtime_r alone.
constexpr time_t kCachedRange = time_t{1} << 40;

int64_t FloorDivide(int64_t value, int64_t divisor) {
  return value / divisor - (value % divisor < 0 ? 1 : 0);
}

// A date of the proleptic Gregorian calendar.
struct CivilDate {
  int64_t year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
};

// Counted in eras of 400 years (146,097 days) from 0000-03-01, so that
// the leap day ends a year.
constexpr int64_t kDaysPerEra = 146097;
constexpr int64_t kEraDaysBefore1970 = 719468;  // from 0000-03-01 to 1970-01-01

int64_t DaysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = FloorDivide(year, 400);
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * kDaysPerEra + dayOfEra - kEraDaysBefore1970;
}

CivilDate CivilFromDays(int64_t days) {
  days += kEraDaysBefore1970;
  const int64_t era = FloorDivide(days, kDaysPerEra);
  const int64_t dayOfEra = days - era * kDaysPerEra;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // 0 is March
  CivilDate date;
  date.day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  date.month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  date.year = yearOfEra + era * 400 + (date.month <= 2 ? 1 : 0);
  return date;
}

uint32_t PackedLocalTime(time_t seconds) {
  tm local{};
  // Only times some billions of years away fail to convert; they clamp.
  if (!localtime_r(&seconds, &local)) return PackDosDateTime(seconds < 0 ? 1979 : 2108, 1, 1, 0, 0, 0);
  return PackDosDateTime(int64_t{local.tm_year} + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                         local.tm_min, local.tm_sec);
}

// Local time minus UTC at `seconds`, as localtime_r has it, leap seconds
// included; false at a leap second itself, whose 60th second no offset gives.
bool LocalOffset(time_t seconds, int64_t& offset) {
  tm local{};
  if (!localtime_r(&seconds, &local) || local.tm_sec > 59) return false;
  const int64_t days = DaysFromCivil(int64_t{local.tm_year} + 1900, local.tm_mon + 1, local.tm_mday);
  offset = days * kSecondsPerDay + (local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec - seconds;
  return true;
}

// The last hour (counted from 1970) a thread converted a time in.
struct HourOffset {
  int64_t hour = INT64_MIN;
  int64_t offset = 0;  // for kUniform
  enum Kind : uint8_t { kMetOnce, kUniform, kMixed } kind = kMetOnce;
};

}  // namespace

uint32_t DosPackedDateTime(time_t seconds) {
  // localtime_r takes a lock of the whole process, which the listing's
  // threads would fight over for every file. Local time is UTC plus an
  // offset that changes only at the zone's transitions, so each thread keeps
  // the offset of an hour in which it converts a second time, once both ends
  // of that hour show it. An hour with a transition or a leap second is
  // converted second by second, and so is an hour met only once. (An offset
  // that changed and changed back within one hour would be missed; no zone
  // does that.)
  thread_local HourOffset cached;
  if (seconds <= -kCachedRange || seconds >= kCachedRange) return PackedLocalTime(seconds);
  const int64_t hour = FloorDivide(seconds, kSecondsPerHour);
  if (hour != cached.hour) {
    cached = {hour, 0, HourOffset::kMetOnce};
    return PackedLocalTime(seconds);
  }
  if (cached.kind == HourOffset::kMetOnce) {
    int64_t last = 0;
    const bool uniform = LocalOffset(hour * kSecondsPerHour, cached.offset) &&
                         LocalOffset((hour + 1) * kSecondsPerHour - 1, last) && cached.offset == last;
    cached.kind = uniform ? HourOffset::kUniform : HourOffset::kMixed;
  }
  if (cached.kind == HourOffset::kMixed) return PackedLocalTime(seconds);
  const int64_t local = seconds + cached.offset;
  const int64_t days = FloorDivide(local, kSecondsPerDay);
  const int64_t second = local - days * kSecondsPerDay;
  const CivilDate date = CivilFromDays(days);
  return PackDosDateTime(date.year, date.month, date.day, static_cast<int>(second / kSecondsPerHour),
                         static_cast<int>(second / 60 % 60), static_cast<int>(second % 60));
}

DosDateTime DosGetDateTime() {
  const time_t now = time(nullptr);
  tm local{};
  DosDateTime result;
  if (!localtime_r(&now, &local)) return result;
  const auto field = [](int value) { return static_cast<uint16_t>(value); };
  result.year = field(local.tm_year + 1900);
  result.month = field(local.tm_mon + 1);
  result.day = field(local.tm_mday);
  result.dayOfWeek = field(local.tm_wday);
  result.hour = field(local.tm_hour);
  result.minute = field(local.tm_min);
  result.second = field(std::min(local.tm_sec, 59));
  return result;
}

uint32_t DosWallMillisecondsOfDay() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  if (!localtime_r(&now.tv_sec, &local)) return 0;
  // A leap second stays within the day.
  const auto second =
      static_cast<uint32_t>((local.tm_hour * 60 + local.tm_min) * 60 + std::min(local.tm_sec, 59));
  return second * 1000 + static_cast<uint32_t>(now.tv_nsec / 1'000'000);
}

uint64_t DosMonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec / 1'000'000);
}
