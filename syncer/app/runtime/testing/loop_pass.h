// Driving a background loop from a test on a clock that stands still.
//
// Thread contract: the test's thread; the loop runs on its own.

#ifndef SYNCER_APP_RUNTIME_TESTING_LOOP_PASS_H_
#define SYNCER_APP_RUNTIME_TESTING_LOOP_PASS_H_

#include <cstdint>

#include "gtest/gtest.h"
#include "syncer/app/runtime/loop.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/testing/wait_until.h"

namespace syncer::testing {

// Runs the loop's body now and waits until a pass scheduled the next run
// `next_seconds` after `clock`'s now. Passes the body schedules at once run
// meanwhile. The clock must stand still, so every schedule is exact.
inline ::testing::AssertionResult RunPasses(Loop* loop, const Clock& clock,
                                            double next_seconds) {
  if (!PollUntil([loop] { return loop->ExecuteNow(); })) {
    return ::testing::AssertionFailure() << "the loop did not take the run";
  }
  const int64_t expected =
      clock.NowMicros() + static_cast<int64_t>(next_seconds * 1e6);
  if (!PollUntil([&] { return loop->ScheduledTimeForTesting() == expected; })) {
    return ::testing::AssertionFailure()
           << "scheduled " << loop->ScheduledTimeForTesting() - clock.NowMicros()
           << " us ahead, not " << next_seconds << " s";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace syncer::testing

#endif  // SYNCER_APP_RUNTIME_TESTING_LOOP_PASS_H_
