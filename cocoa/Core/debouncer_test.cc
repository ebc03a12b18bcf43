/*
 * Runs a Debouncer on the fake platform's main loop, so delays pass only when the test advances
 * the clock. Repeated calls under one name must collapse into one run, different names must wait
 * separately, and destroying the debouncer must drop what still waits.
 */
#include "cocoa/Core/debouncer.h"

#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "platform/fake/fake_platform.h"

namespace {
namespace DRUX_UNITY_ID {

TEST(DebouncerTest, BurstRunsOnceAfterTheLastCall) {
  platform::FakePlatform platform;
  Debouncer debouncer(platform.main_loop());
  const int64_t start = platform.clock()->NowMicros();
  std::vector<int64_t> runs;
  auto run = [&] { runs.push_back(platform.clock()->NowMicros() - start); };
  debouncer.Debounce("updateSubscriptions", run);
  platform.AdvanceBy(0.1);
  debouncer.Debounce("updateSubscriptions", run);
  platform.AdvanceBy(0.1);
  // Each call restarts the wait, so this one at 0.2 s puts the single run at 0.5 s, 500000
  // microseconds.
  debouncer.Debounce("updateSubscriptions", run);
  EXPECT_TRUE(debouncer.IsPending("updateSubscriptions"));
  platform.AdvanceBy(1);
  EXPECT_EQ(runs, std::vector<int64_t>{500000});  // 0.3 s after the last
  EXPECT_FALSE(debouncer.IsPending("updateSubscriptions"));
}

TEST(DebouncerTest, OperationsAreApartAndDestructionCancels) {
  platform::FakePlatform platform;
  int a = 0, b = 0;
  auto debouncer = std::make_unique<Debouncer>(platform.main_loop());
  debouncer->Debounce("a", [&] { ++a; }, 1);
  debouncer->Debounce("b", [&] { ++b; }, 2);
  platform.AdvanceBy(1.5);
  // By 1.5 s "a" has run and "b", due at 2 s, still waits.
  debouncer.reset();
  platform.AdvanceBy(5);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
