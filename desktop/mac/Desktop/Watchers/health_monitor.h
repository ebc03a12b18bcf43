// The program's watch over its own health, reported as metrics of the
// default account: main-thread hangs in the first minute after launch (a
// 1 s pulse that came 2 s or more apart), memory and CPU use from the
// resource-use monitor, a CPU profile of the main window when a sample is
// above 20 percent (flagged users only, at most hourly), and a launch that
// follows a crash (once per run). Without a default account the metrics
// are dropped; a hang is still logged.
//
// The application delegate owns one and starts it at the end of launching;
// nothing here is stopped before the process ends.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_WATCHERS_HEALTH_MONITOR_H_
#define DESKTOP_MAC_DESKTOP_WATCHERS_HEALTH_MONITOR_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "cocoa/Core/resource_use_monitor.h"
#include "platform/weak_ptr.h"

class ShellState;
class Watchdog;

namespace platform {
class CrashReporter;
class MainLoop;
}  // namespace platform

namespace syncer {
class Clock;
}  // namespace syncer

struct CpuProfileAutomaticTriggerData {
  double cpu_use_percent = 0;
  size_t window_count = 0;
  double app_uptime = 0;
};

// Takes a CPU profile of the main window's program and uploads it through
// that window's page. The content view does this; the profiler it uses
// reports itself unavailable on Linux.
class AutomaticCpuProfileUploader {
 public:
  virtual ~AutomaticCpuProfileUploader() = default;
  virtual void UploadCpuProfileFromAutomaticTrigger(const CpuProfileAutomaticTriggerData& trigger) = 0;
};

class HealthMonitor : public ResourceUseMonitorDelegate {
 public:
  static constexpr double kHangWatchdogIntervalSeconds = 1;
  static constexpr double kMinimumHangSeconds = 2;
  static constexpr double kHangReportUptimeSeconds = 60;
  static constexpr double kAutomaticCpuProfilePercent = 20;
  static constexpr double kAutomaticCpuProfileIntervalSeconds = 3600;

  static constexpr char kHangMetric[] = "mac_main_thread_hang_at_launch";
  static constexpr char kMemoryMetric[] = "mac_memory_use";
  static constexpr char kCpuMetric[] = "mac_cpu_use";
  static constexpr char kLaunchAfterCrashMetric[] = "mac_launch_after_crash";

  struct Services {
    platform::MainLoop* loop = nullptr;
    const syncer::Clock* clock = nullptr;  // monotonic
    ShellState* shell = nullptr;
    platform::CrashReporter* crash_reporter = nullptr;
    // Null: the profile is not taken (logged).
    AutomaticCpuProfileUploader* profiler = nullptr;
    // What the resource-use monitor measures.
    std::unique_ptr<ResourceUseSampler> sampler;
  };

  // Everything in `services` must outlive the monitor.
  explicit HealthMonitor(Services services);
  ~HealthMonitor() override;

  HealthMonitor(const HealthMonitor&) = delete;
  HealthMonitor& operator=(const HealthMonitor&) = delete;

  // Takes the launch time, then starts the hang watchdog and the
  // resource-use monitor.
  void Start();

  // The hang watchdog's action.
  void HandleHangWatchdogPulse(double elapsed_seconds);
  // ResourceUseMonitorDelegate.
  void ResourceUseMonitorDidComputeMemoryUse(ResourceUseMonitor* monitor,
                                             uint64_t bytes) override;
  void ResourceUseMonitorDidComputeCpuUse(ResourceUseMonitor* monitor, double percent) override;
  void MaybeUploadAutomaticCpuProfile(const CpuProfileAutomaticTriggerData& trigger);
  // After the accounts start at launch and after each completed sign-in.
  void RecordMetricsAfterCrash();

  // Seconds since Start().
  double UptimeSeconds() const;

 private:
  Services services_;
  std::unique_ptr<Watchdog> hang_watchdog_;
  std::unique_ptr<ResourceUseMonitor> resource_use_monitor_;
  int64_t launch_micros_ = 0;
  std::optional<int64_t> last_automatic_cpu_profile_micros_;
  bool recorded_metrics_after_crash_ = false;
  platform::WeakPtrFactory<HealthMonitor> weak_factory_{this};
};

#endif  // DESKTOP_MAC_DESKTOP_WATCHERS_HEALTH_MONITOR_H_
