// plat_time.h - wall-clock time: local time for log lines, UTC for the runtime
// and calendar seconds for expiries.
//
// Thread safety: every function may be called from any thread.
#ifndef QXUF_PLATFORM_PLAT_TIME_H
#define QXUF_PLATFORM_PLAT_TIME_H

#include <cstdint>

// Broken-down local time with milliseconds; fields as people read them
// (month 1-12, day 1-31).
struct PLAT_LOCAL_TIME {
  int32_t year;
  int32_t month;
  int32_t day;
  int32_t hour;
  int32_t minute;
  int32_t second;
  int32_t millisecond;
};

// Fills `out` with the current local time. Requires a non-null `out`.
void plat_localTime(PLAT_LOCAL_TIME* out);

// Returns the calendar time in whole seconds since 1970-01-01 UTC.
int64_t plat_calendarSeconds();

// UTC wall-clock time since 1970-01-01 00:00:00.
struct PLAT_UTC_TIME {
  int64_t seconds;
  int32_t nanoseconds;  // 0 to 999999999
};

// Fills `out` with the current UTC time. Requires a non-null `out`.
void plat_utcTime(PLAT_UTC_TIME* out);

#endif
