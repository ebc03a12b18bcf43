#include "syncer/core/base/clock.h"

#include <time.h>

namespace syncer {
namespace {

int64_t ReadMicros(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

class WallClock : public Clock {
 public:
  int64_t NowMicros() const override { return ReadMicros(CLOCK_REALTIME); }
};

// A monotonic reading may be small right after boot; the offset keeps every
// value strictly positive, since 0 means "nothing scheduled" to the loops.
class MonotonicClock : public Clock {
 public:
  int64_t NowMicros() const override {
    return ReadMicros(CLOCK_MONOTONIC) + kOffsetMicros;
  }

 private:
  static constexpr int64_t kOffsetMicros = 1000000;
};

}  // namespace

const Clock* Clock::Wall() {
  static const Clock* const clock = new WallClock;
  return clock;
}

const Clock* Clock::Monotonic() {
  static const Clock* const clock = new MonotonicClock;
  return clock;
}

}  // namespace syncer
