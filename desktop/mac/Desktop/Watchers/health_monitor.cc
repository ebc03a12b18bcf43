/*
 * Turns hang pulses and resource samples into program metrics, and some CPU samples into a profile
 * upload. Start() sets the launch time that uptime is counted from and creates the two sources,
 * which call back into this object through weak pointers. Each callback filters or formats its
 * value and records it through the shell. A CPU sample may go on to the profile path, which has
 * its own account, flag and interval checks. The after-crash metric is separate: it is driven by
 * calls from outside and needs no Start().
 */
#include "desktop/mac/Desktop/Watchers/health_monitor.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <utility>

#include "desktop/mac/Desktop/Watchers/shell_state.h"
#include "desktop/mac/Desktop/Watchers/watchdog.h"
#include "platform/crash_reporter.h"
#include "rollouts.pb.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"

namespace {

// Rounds to one decimal, so 2.04 becomes "2.0".
std::string OneDecimal(double seconds) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.1f", seconds);
  return text;
}

// A double as metrics carry it: the shortest text that reads back the same.
std::string NumberText(double number) {
  // The shortest form of a double needs at most 24 characters, so 32 always suffice and `ec` needs
  // no check. Whole numbers carry no decimal point: 10.0 becomes "10".
  char text[32];
  auto [end, ec] = std::to_chars(text, text + sizeof(text), number);
  return std::string(text, end);
}

}  // namespace

HealthMonitor::HealthMonitor(Services services) : services_(std::move(services)) {}

// Defined here because the header only forward-declares Watchdog, and destroying the unique_ptr
// needs the complete type.
HealthMonitor::~HealthMonitor() = default;

void HealthMonitor::Start() {
  // Must come before the watchdog and monitor start, since their callbacks compute uptime from it.
  launch_micros_ = services_.clock->NowMicros();
  hang_watchdog_ = std::make_unique<Watchdog>(
      services_.loop, services_.clock, kHangWatchdogIntervalSeconds,
      platform::BindWeak(weak_factory_.GetWeakPtr(), [](HealthMonitor* self, double elapsed) {
        self->HandleHangWatchdogPulse(elapsed);
      }));
  hang_watchdog_->StartWatching();
  // The sampler is moved out of `services_`, so a second Start() would have none to pass on.
  resource_use_monitor_ = std::make_unique<ResourceUseMonitor>(
      services_.loop, services_.clock, std::move(services_.sampler));
  resource_use_monitor_->set_delegate(
      platform::WeakPtr<ResourceUseMonitorDelegate>(weak_factory_.GetWeakPtr()));
  resource_use_monitor_->StartMonitoring();
}

double HealthMonitor::UptimeSeconds() const {
  return static_cast<double>(services_.clock->NowMicros() - launch_micros_) / 1e6;
}

void HealthMonitor::HandleHangWatchdogPulse(double elapsed_seconds) {
  // Both limits are inclusive: a pulse of exactly 2.0 s counts as a hang, and one at exactly 60 s
  // of uptime is still reported.
  if (elapsed_seconds < kMinimumHangSeconds) return;
  // Later hangs are the page watchdog's business.
  if (UptimeSeconds() > kHangReportUptimeSeconds) return;
  const std::string duration = OneDecimal(elapsed_seconds);
  LOG(WARN) << "Hang at launch for " << duration << " seconds";
  services_.shell->RecordProgramMetric(kHangMetric, {{"hang_duration", duration}});
}

void HealthMonitor::ResourceUseMonitorDidComputeMemoryUse(ResourceUseMonitor* /*monitor*/,
                                                          uint64_t bytes) {
  services_.shell->RecordProgramMetric(
      kMemoryMetric,
      {{"bytes", std::to_string(bytes)},
       {"window_count", std::to_string(services_.shell->BrowserWindowCount())},
       {"uptime_sec", NumberText(UptimeSeconds())}});
}

void HealthMonitor::ResourceUseMonitorDidComputeCpuUse(ResourceUseMonitor* /*monitor*/,
                                                       double percent) {
  // Read once, so that the metric and the profile trigger carry the same window count and uptime.
  const size_t window_count = services_.shell->BrowserWindowCount();
  const double uptime = UptimeSeconds();
  services_.shell->RecordProgramMetric(
      kCpuMetric, {{"percent", NumberText(percent)},
                   {"window_count", std::to_string(window_count)},
                   {"uptime_sec", NumberText(uptime)}});
  if (percent > kAutomaticCpuProfilePercent) {
    MaybeUploadAutomaticCpuProfile({percent, window_count, uptime});
  }
}

void HealthMonitor::MaybeUploadAutomaticCpuProfile(
    const CpuProfileAutomaticTriggerData& trigger) {
  // The flag is read from the main window's account, which need not be the default account that
  // receives the metrics.
  const std::optional<std::string> user_id = services_.shell->MainBrowserWindowUserId();
  if (!user_id) return;
  proto::rollouts::RolloutState flags;
  // An account without an engine owner reads as unflagged.
  if (!services_.shell->GetRolloutState(*user_id, &flags) ||
      !flags.mac_automatic_cpu_profiling()) {
    return;
  }
  // The interval is 3,600,000,000 microseconds, too large for 32 bits. A sample 3599 s after the
  // last accepted one is refused; one 3600 s after it passes.
  const int64_t now = services_.clock->NowMicros();
  if (last_automatic_cpu_profile_micros_ &&
      now - *last_automatic_cpu_profile_micros_ <
          static_cast<int64_t>(kAutomaticCpuProfileIntervalSeconds * 1e6)) {
    return;
  }
  // Set before the profiler check, so a missing profiler is also logged at most once per interval.
  last_automatic_cpu_profile_micros_ = now;
  if (services_.profiler == nullptr) {
    LOG(INFO) << "Automatic CPU profile at " << OneDecimal(trigger.cpu_use_percent)
              << "% not taken: no CPU profiler here";
    return;
  }
  LOG(INFO) << "Automatic CPU profile at " << OneDecimal(trigger.cpu_use_percent) << "%";
  services_.profiler->UploadCpuProfileFromAutomaticTrigger(trigger);
}

void HealthMonitor::RecordMetricsAfterCrash() {
  if (recorded_metrics_after_crash_) return;
  if (services_.crash_reporter == nullptr ||
      !services_.crash_reporter->DidCrashDuringPreviousExecution()) {
    return;
  }
  // Waits for the first call at which someone is signed in.
  if (services_.shell->RecordProgramMetric(kLaunchAfterCrashMetric, {})) {
    // Set only once the metric was recorded. While the shell returns false, later calls try again.
    recorded_metrics_after_crash_ = true;
  }
}
