// Local, UTC and calendar time on Linux.
#include "platform/plat_time.h"

#include <ctime>

void plat_localTime(PLAT_LOCAL_TIME* out) {
  struct timespec now {};
  // One clock reading supplies both the calendar fields and the milliseconds, so the two cannot
  // fall on different sides of a second boundary.
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm parts {};
  time_t seconds = now.tv_sec;
  localtime_r(&seconds, &parts);
  // tm_year counts from 1900 and tm_mon from 0.
  out->year = parts.tm_year + 1900;
  out->month = parts.tm_mon + 1;
  out->day = parts.tm_mday;
  out->hour = parts.tm_hour;
  out->minute = parts.tm_min;
  out->second = parts.tm_sec;
  // The division truncates, so 999999999 ns gives 999 and the field never reaches 1000.
  out->millisecond = static_cast<int32_t>(now.tv_nsec / 1000000);
}

void plat_utcTime(PLAT_UTC_TIME* out) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  out->seconds = now.tv_sec;
  out->nanoseconds = static_cast<int32_t>(now.tv_nsec);
}

int64_t plat_calendarSeconds() {
  PLAT_UTC_TIME now;
  plat_utcTime(&now);
  return now.seconds;
}
