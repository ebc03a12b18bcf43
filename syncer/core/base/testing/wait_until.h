// Waiting on a condition variable for a test's observable state.

#ifndef SYNCER_CORE_BASE_TESTING_WAIT_UNTIL_H_
#define SYNCER_CORE_BASE_TESTING_WAIT_UNTIL_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "syncer/core/base/clock.h"
#include "syncer/core/base/mutex.h"

namespace syncer::testing {

// With the mutex of `cond` held: waits until `done` holds, false when
// `timeout_seconds` (on the monotonic clock) passed first.
inline bool WaitUntil(CondVar* cond, const std::function<bool()>& done,
                      double timeout_seconds) {
  const Clock* clock = Clock::Monotonic();
  const int64_t deadline =
      clock->NowMicros() + static_cast<int64_t>(timeout_seconds * 1e6);
  while (!done()) {
    const int64_t left = deadline - clock->NowMicros();
    if (left <= 0) return false;
    cond->TimedWait(static_cast<double>(left) / 1e6);
  }
  return true;
}

// For state that signals no condition variable (a loop's schedule): checks
// `done` every millisecond, false when `timeout_seconds` passed first.
inline bool PollUntil(const std::function<bool()>& done,
                      double timeout_seconds = 20) {
  const Clock* clock = Clock::Monotonic();
  const int64_t deadline =
      clock->NowMicros() + static_cast<int64_t>(timeout_seconds * 1e6);
  while (!done()) {
    if (clock->NowMicros() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace syncer::testing

#endif  // SYNCER_CORE_BASE_TESTING_WAIT_UNTIL_H_
