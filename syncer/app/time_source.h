// Injectable clocks of the sync runtime.
//
// The loops schedule on a monotonic clock so that moving the wall clock never
// stretches, shortens or reorders their runs; metrics stamp events with the
// wall clock because the servers read them as dates. Tests substitute a
// TimeSource to make time-dependent results exact.
//
// Thread contract: implementations must be callable from any thread.

#ifndef SYNCER_APP_TIME_SOURCE_H_
#define SYNCER_APP_TIME_SOURCE_H_

#include <cstdint>

namespace syncer {

class TimeSource {
 public:
  virtual ~TimeSource() = default;

  // Microseconds on this source's scale; never 0 or below for real clocks.
  virtual int64_t NowMicros() = 0;
};

// Microseconds since the Unix epoch. Process-wide, never destroyed.
TimeSource* WallClock();

// Microseconds since an arbitrary fixed point (CLOCK_MONOTONIC), offset so
// that every reading is positive. Process-wide, never destroyed.
TimeSource* MonotonicClock();

}  // namespace syncer

#endif  // SYNCER_APP_TIME_SOURCE_H_
