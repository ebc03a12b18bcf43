#include "syncer/app/time_source.h"

#include <time.h>

namespace syncer {
namespace {

int64_t ReadMicros(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

class WallTimeSource : public TimeSource {
 public:
  int64_t NowMicros() override { return ReadMicros(CLOCK_REALTIME); }
};

// A monotonic reading may be small right after boot; the offset keeps every
// value strictly positive, since 0 means "nothing scheduled" to the loops.
class MonotonicTimeSource : public TimeSource {
 public:
  int64_t NowMicros() override {
    return ReadMicros(CLOCK_MONOTONIC) + kOffsetMicros;
  }

 private:
  static constexpr int64_t kOffsetMicros = 1000000;
};

}  // namespace

TimeSource* WallClock() {
  static TimeSource* const clock = new WallTimeSource;
  return clock;
}

TimeSource* MonotonicClock() {
  static TimeSource* const clock = new MonotonicTimeSource;
  return clock;
}

}  // namespace syncer
