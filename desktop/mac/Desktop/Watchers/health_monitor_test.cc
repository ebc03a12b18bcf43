/*
 * Tests HealthMonitor against a fake platform, shell, crash reporter and profiler. Most tests call
 * the monitor's callbacks directly with chosen values, which pins the thresholds exactly; two
 * others let the real watchdog or resource-use monitor run on the fake clock. Results are read
 * back from the metrics kept by the fake shell and the triggers kept by the profiler. Tests whose
 * cases must not share state build a new shell and monitor for each case.
 */
#include "desktop/mac/Desktop/Watchers/health_monitor.h"

#include <memory>
#include <string>
#include <vector>

#include "desktop/mac/Desktop/Watchers/testing/fake_shell_state.h"
#include "gtest/gtest.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/fake_services.h"
#include "syncer/core/base/testing/log_capture.h"

namespace {
namespace DRUX_UNITY_ID {

using Args = ShellState::MetricArgs;
using watchers_testing::FakeShellState;

constexpr char kUser[] = "abcAAusr001";

// The CPU total grows by 60 s per read, however much fake time has passed, so the percentage
// depends on how far apart the monitor's reads are.
class FakeSampler : public ResourceUseSampler {
 public:
  uint64_t MemoryUseBytes() override { return 5000; }
  bool TotalCpuSeconds(double* seconds) override {
    cpu_seconds += 60;  // 20 % of every 300 s
    *seconds = cpu_seconds;
    return true;
  }
  double cpu_seconds = 100;
};

// Keeps a copy of each trigger, so tests can check both how many profiles were asked for and with
// what values.
class RecordingProfiler : public AutomaticCpuProfileUploader {
 public:
  void UploadCpuProfileFromAutomaticTrigger(const CpuProfileAutomaticTriggerData& trigger) override {
    triggers.push_back(trigger);
  }
  std::vector<CpuProfileAutomaticTriggerData> triggers;
};

class HealthMonitorTest : public ::testing::Test {
 protected:
  HealthMonitorTest() { monitor_ = Make(&shell_, &crash_reporter_); }

  // Shell and reporter are parameters so that a case can bring its own. Loop, clock and profiler
  // are shared by all monitors of a test, and each monitor gets its own sampler because it takes
  // ownership of it.
  std::unique_ptr<HealthMonitor> Make(ShellState* shell, platform::CrashReporter* reporter) {
    HealthMonitor::Services services;
    services.loop = platform_.main_loop();
    services.clock = platform_.clock();
    services.shell = shell;
    services.crash_reporter = reporter;
    services.profiler = &profiler_;
    services.sampler = std::make_unique<FakeSampler>();
    return std::make_unique<HealthMonitor>(std::move(services));
  }

  // Starts `monitor` and lets `uptime_seconds` pass without a pulse.
  void StartAt(int uptime_seconds, HealthMonitor* monitor = nullptr) {
    (monitor != nullptr ? monitor : monitor_.get())->Start();
    // Runs what is already due before the clock jumps. The jump itself does not run the loop, so
    // the time that passes looks like a blocked main thread.
    platform_.RunUntilIdle();
    platform_.clock()->AdvanceSeconds(uptime_seconds);
  }

  platform::FakePlatform platform_;
  FakeShellState shell_;
  platform::FakeCrashReporter crash_reporter_;
  RecordingProfiler profiler_;
  // Declared last and so destroyed first, while the platform, shell, reporter and profiler it
  // points to still exist.
  std::unique_ptr<HealthMonitor> monitor_;
};

TEST_F(HealthMonitorTest, HangsAtLaunch) {
  struct Case {
    const char* name;
    double elapsed;
    int uptime;
    bool default_account;
    bool logged;
    bool recorded;
  };
  // The cases sit on both sides of each limit: 1.9 and 2.0 s for the duration, 60 and 61 s for the
  // uptime. The last one shows that the log line does not depend on the metric being recorded.
  const Case cases[] = {
      {"1.9 s is a late pulse, no hang", 1.9, 30, true, false, false},
      {"2.0 s in the first minute", 2.0, 30, true, true, true},
      {"at exactly one minute", 2.0, 60, true, true, true},
      {"after the first minute", 2.0, 61, true, false, false},
      {"no one signed in: logged only", 2.0, 30, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeShellState shell;
    shell.has_default_account = c.default_account;
    // Declared after `shell`, so the monitor goes first at the end of each round.
    std::unique_ptr<HealthMonitor> monitor = Make(&shell, &crash_reporter_);
    StartAt(c.uptime, monitor.get());
    // A new capture for each case keeps one case's log line from satisfying the next.
    syncer::testing::ScopedLogCapture capture;
    monitor->HandleHangWatchdogPulse(c.elapsed);
    EXPECT_EQ(capture.Contains(syncer::LogLevel::WARN, "Hang at launch for 2.0 seconds"),
              c.logged);
    const std::vector<Args> recorded = shell.Recorded(HealthMonitor::kHangMetric);
    if (c.recorded) {
      EXPECT_EQ(recorded, std::vector<Args>({{{"hang_duration", "2.0"}}}));
    } else {
      EXPECT_TRUE(recorded.empty());
    }
  }
}

// The whole road: a blocked main loop, the 1 s watchdog, the metric.
TEST_F(HealthMonitorTest, TheHangWatchdogReportsABlockedLaunch) {
  StartAt(5);
  // The loop runs again with the clock 5 s ahead, so the overdue pulse reports 5.0 s elapsed. That
  // is over the 2 s minimum and within the first minute.
  platform_.RunUntilIdle();
  EXPECT_EQ(shell_.Recorded(HealthMonitor::kHangMetric),
            std::vector<Args>({{{"hang_duration", "5.0"}}}));
}

TEST_F(HealthMonitorTest, MemoryAndCpuMetricsFromTheMonitor) {
  shell_.window_count = 2;
  monitor_->Start();
  platform_.AdvanceBy(10);
  EXPECT_EQ(shell_.Recorded(HealthMonitor::kMemoryMetric),
            std::vector<Args>({{{"bytes", "5000"}, {"window_count", "2"}, {"uptime_sec", "10"}}}));
  // The first sample only sets the CPU baseline.
  EXPECT_TRUE(shell_.Recorded(HealthMonitor::kCpuMetric).empty());
  // The clock ends at 310 s, but the metric is expected to say 300, the uptime at which the sample
  // was taken.
  platform_.AdvanceBy(300);
  const std::vector<Args> cpu = shell_.Recorded(HealthMonitor::kCpuMetric);
  ASSERT_EQ(cpu.size(), 1u);
  EXPECT_EQ(cpu[0][1], (std::pair<std::string, std::string>("window_count", "2")));
  EXPECT_EQ(cpu[0][2], (std::pair<std::string, std::string>("uptime_sec", "300")));
  // Only the key is compared; the percentage itself is not pinned here.
  EXPECT_EQ(cpu[0][0].first, "percent");
}

TEST_F(HealthMonitorTest, AutomaticCpuProfiles) {
  struct Step {
    const char* name;
    double advance_seconds;
    double percent;
    size_t profiles_after;
  };
  // The advances add up. The first profile comes at 100 s of uptime, the third step runs at 3699 s
  // and is refused, and the fourth runs at 3700 s, exactly 3600 s after the first profile.
  const Step steps[] = {
      {"exactly 20 %: no profile", 0, 20.0, 0},
      {"20.1 %: a profile", 0, 20.1, 1},
      {"again within the hour: none", 3599, 90.0, 1},
      {"an hour after the last: another", 1, 25.0, 2},
  };
  proto::rollouts::RolloutState flagged;
  flagged.set_mac_automatic_cpu_profiling(true);
  shell_.flags[kUser] = flagged;
  shell_.main_window_user_id = kUser;
  shell_.window_count = 3;
  StartAt(100);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    platform_.clock()->AdvanceSeconds(static_cast<int64_t>(step.advance_seconds));
    // The monitor argument may be null because the callback does not use it.
    monitor_->ResourceUseMonitorDidComputeCpuUse(nullptr, step.percent);
    EXPECT_EQ(profiler_.triggers.size(), step.profiles_after);
  }
  // Each of the four samples records the CPU metric, whether or not it leads to a profile.
  EXPECT_EQ(shell_.Recorded(HealthMonitor::kCpuMetric).size(), 4u);
  ASSERT_FALSE(profiler_.triggers.empty());
  EXPECT_DOUBLE_EQ(profiler_.triggers[0].cpu_use_percent, 20.1);
  EXPECT_EQ(profiler_.triggers[0].window_count, 3u);
  EXPECT_DOUBLE_EQ(profiler_.triggers[0].app_uptime, 100);
}

TEST_F(HealthMonitorTest, NoAutomaticProfileWithoutTheFlagOrABrowserWindow) {
  struct Case {
    const char* name;
    std::optional<std::string> main_window_user;
    bool has_owner;
    bool flag;
  };
  // Each case breaks just one of the three conditions, so no other condition can account for the
  // missing profile.
  const Case cases[] = {
      {"flag off", kUser, true, false},
      {"main window is not a browser window", std::nullopt, true, true},
      {"the window's account has no engine owner", kUser, false, true},
  };
  // One monitor serves all cases. Each is turned away before the profile time is stored, so the
  // hourly limit cannot hide a wrong result in a later case.
  StartAt(100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell_.flags.clear();
    if (c.has_owner) shell_.flags[kUser].set_mac_automatic_cpu_profiling(c.flag);
    shell_.main_window_user_id = c.main_window_user;
    monitor_->ResourceUseMonitorDidComputeCpuUse(nullptr, 99);
    EXPECT_TRUE(profiler_.triggers.empty());
  }
}

// Once per run, at the first call at which someone is signed in.
TEST_F(HealthMonitorTest, LaunchAfterACrash) {
  struct Case {
    const char* name;
    bool crashed;
    std::vector<bool> signed_in_at_calls;
    size_t recorded;
  };
  // In the second case the first call finds no account and leaves the metric pending, the second
  // records it, and the third adds nothing.
  const Case cases[] = {
      {"crashed: two calls record once", true, {true, true}, 1},
      {"crashed: no one signed in, then a sign-in", true, {false, true, true}, 1},
      {"crashed: never signed in", true, {false, false}, 0},
      {"clean run", false, {true, true}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FakeCrashReporter reporter;
    reporter.set_previous_crashed(c.crashed);
    FakeShellState shell;
    // A new monitor per case, because the once-only flag lives in the monitor. Start() is not
    // needed for this metric.
    std::unique_ptr<HealthMonitor> monitor = Make(&shell, &reporter);
    for (bool signed_in : c.signed_in_at_calls) {
      shell.has_default_account = signed_in;
      monitor->RecordMetricsAfterCrash();
    }
    EXPECT_EQ(shell.Recorded(HealthMonitor::kLaunchAfterCrashMetric).size(), c.recorded);
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
