/*
 * Converts a Unix time to local weekday and hour with the reentrant localtime_r, leaving both
 * outputs unwritten on failure.
 */
#include "desktop/mac/Desktop/Watchers/local_time_zone.h"

#include <ctime>

bool SystemTimeZone::WeekdayAndHour(int64_t unix_seconds, int* weekday, int* hour) const {
  const time_t seconds = static_cast<time_t>(unix_seconds);
  struct tm local {};
  if (localtime_r(&seconds, &local) == nullptr) return false;
  *weekday = local.tm_wday + 1;  // tm_wday counts from Sunday = 0
  *hour = local.tm_hour;
  return true;
}
