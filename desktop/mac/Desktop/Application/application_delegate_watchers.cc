// The application delegate's watchers: the crash-report log channel, and
// the timers started at the end of launching (hang watchdog, resource-use
// monitor, website nudge).

#include <memory>

#include "desktop/mac/Desktop/Application/application_delegate.h"
#include "desktop/mac/Desktop/Watchers/crash_report_log_channel.h"
#include "desktop/mac/Desktop/Watchers/live_shell_state.h"
#include "desktop/mac/Desktop/Watchers/local_time_zone.h"
#include "platform/desktop.h"
#include "platform/platform.h"
#include "syncer/core/base/log.h"

std::shared_ptr<CrashReportLogChannel> ApplicationDelegate::AddCrashReportLogChannel(
    platform::CrashReporter* reporter) {
  auto channel = std::make_shared<CrashReportLogChannel>(reporter);
  syncer::Log::instance()->AddChannel(channel);
  return channel;
}

void ApplicationDelegate::ApplicationDidFinishLaunching() {
  // The accounts' start records a launch after a crash through the health
  // monitor, so it exists first; its timers start at the end.
  MakeWatchers(cpu_profile_uploader_);
  LaunchAccounts();
  // A start that ends the program (its stores cannot be opened) starts
  // nothing more.
  if (quitting_) return;
  StartAppUpdater();
  StartWatchers();
}

void ApplicationDelegate::MakeWatchers(AutomaticCpuProfileUploader* profiler) {
  platform::Platform* platform = platform::Platform::Current();
  watcher_shell_ = std::make_unique<LiveShellState>();
  time_zone_ = std::make_unique<SystemTimeZone>();

  HealthMonitor::Services health;
  health.loop = platform->main_loop();
  health.clock = platform->monotonic_clock();
  health.shell = watcher_shell_.get();
  health.crash_reporter = platform::Desktop::Current()->crash_reporter();
  health.profiler = profiler;
  health.sampler = ResourceUseSampler::ForThisProcess();
  health_monitor_ = std::make_unique<HealthMonitor>(std::move(health));
}

void ApplicationDelegate::StartWatchers() {
  health_monitor_->Start();

  web_wednesday_checker_ = std::make_unique<WebWednesdayChecker>(
      WebWednesdayChecker::ProgramServices(watcher_shell_.get(), time_zone_.get()));
  web_wednesday_checker_->set_delegate(
      platform::WeakPtr<WebWednesdayCheckerDelegate>(weak_factory_.GetWeakPtr()));
  web_wednesday_checker_->StartChecking();
}

void ApplicationDelegate::RecordMetricsAfterCrash() {
  if (health_monitor_) health_monitor_->RecordMetricsAfterCrash();
}

std::optional<std::string> ApplicationDelegate::WebWednesdayCheckerUserId(
    WebWednesdayChecker* /*checker*/) {
  return ActiveUserId();
}
