/*
 * Drives a one-second watchdog with a fake loop and clock and compares the gaps it reports,
 * covering a regular run, a stalled loop, a restart and a stop.
 */
#include "desktop/mac/Desktop/Watchers/watchdog.h"

#include <vector>

#include "gtest/gtest.h"
#include "platform/fake/fake_platform.h"

namespace {
namespace DRUX_UNITY_ID {

class WatchdogTest : public ::testing::Test {
 protected:
  platform::FakePlatform platform_;
  std::vector<double> pulses_;
  // Declared last, so the loop, the clock and the vector its action writes to outlive it.
  Watchdog watchdog_{platform_.main_loop(), platform_.clock(), 1.0,
                     [this](double elapsed) { pulses_.push_back(elapsed); }};
};

TEST_F(WatchdogTest, PulsesAtOnceThenEverySecondOnTheNextTurn) {
  watchdog_.StartWatching();
  // Handed over on the next turn, not inside StartWatching.
  EXPECT_TRUE(pulses_.empty());
  platform_.RunUntilIdle();
  ASSERT_EQ(pulses_, std::vector<double>{0.0});
  platform_.AdvanceBy(2.0);
  EXPECT_EQ(pulses_, (std::vector<double>{0.0, 1.0, 1.0}));
}

// A blocked main thread shows as the gap at the next pulse.
TEST_F(WatchdogTest, ABlockedLoopShowsAsOneLongPulse) {
  watchdog_.StartWatching();
  platform_.RunUntilIdle();
  // Moves the clock without running the loop, so the periods that fell due meanwhile collapse into
  // one pulse of 3.5 s.
  platform_.clock()->AdvanceMillis(3500);
  platform_.RunUntilIdle();
  ASSERT_EQ(pulses_.size(), 2u);
  EXPECT_DOUBLE_EQ(pulses_[1], 3.5);
}

TEST_F(WatchdogTest, RestartKeepsOneTimerAndStopEndsIt) {
  watchdog_.StartWatching();
  platform_.AdvanceBy(0.5);
  // Restarting at 0.5 s makes the next pulse due at 1.5 s; a surviving first timer would add one
  // at 1.0 s.
  watchdog_.StartWatching();
  platform_.RunUntilIdle();
  pulses_.clear();
  platform_.AdvanceBy(1.0);
  EXPECT_EQ(pulses_, std::vector<double>{1.0});
  watchdog_.StopWatching();
  platform_.AdvanceBy(5.0);
  EXPECT_EQ(pulses_.size(), 1u);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
