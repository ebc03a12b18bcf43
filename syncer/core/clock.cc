/*
 * Reads the system's wall clock as microseconds since the epoch and hands out one shared instance,
 * created on the first call to Default().
 */
#include "syncer/core/clock.h"

#include <chrono>

namespace syncer {
namespace {

class SystemClock : public Clock {
 public:
  int64_t NowMicros() const override {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

const Clock* Clock::Default() {
  static const SystemClock* const clock = new SystemClock();
  return clock;
}

}  // namespace syncer
