// The user's time zone, as far as the watchers need it: the weekday and
// hour of an instant in local time.
//
// Thread contract: SystemTimeZone reads the process's zone (TZ or the
// system's), which nothing in the program changes while it runs.

#ifndef DESKTOP_MAC_DESKTOP_WATCHERS_LOCAL_TIME_ZONE_H_
#define DESKTOP_MAC_DESKTOP_WATCHERS_LOCAL_TIME_ZONE_H_

#include <cstdint>

class LocalTimeZone {
 public:
  virtual ~LocalTimeZone() = default;
  // `weekday` 1 (Sunday) to 7 (Saturday), `hour` 0 to 23. False when the
  // instant cannot be converted.
  virtual bool WeekdayAndHour(int64_t unix_seconds, int* weekday, int* hour) const = 0;
};

class SystemTimeZone : public LocalTimeZone {
 public:
  bool WeekdayAndHour(int64_t unix_seconds, int* weekday, int* hour) const override;
};

#endif  // DESKTOP_MAC_DESKTOP_WATCHERS_LOCAL_TIME_ZONE_H_
