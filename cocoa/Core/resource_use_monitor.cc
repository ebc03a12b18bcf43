#include "cocoa/Core/resource_use_monitor.h"

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "syncer/core/base/clock.h"

namespace {

class ProcessSampler : public ResourceUseSampler {
 public:
  uint64_t MemoryUseBytes() override {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.compare(0, 6, "VmRSS:") != 0) continue;
      const unsigned long long kb = std::strtoull(line.c_str() + 6, nullptr, 10);
      return static_cast<uint64_t>(kb) * 1024;
    }
    return 0;
  }

  bool TotalCpuSeconds(double* seconds) override {
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0) return false;
    *seconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
               usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    return true;
  }
};

}  // namespace

std::unique_ptr<ResourceUseSampler> ResourceUseSampler::ForThisProcess() {
  return std::make_unique<ProcessSampler>();
}

ResourceUseMonitor::ResourceUseMonitor(
    platform::MainLoop* loop, const syncer::Clock* monotonic_clock,
    std::unique_ptr<ResourceUseSampler> sampler)
    : loop_(loop), clock_(monotonic_clock), sampler_(std::move(sampler)) {}

ResourceUseMonitor::~ResourceUseMonitor() { StopMonitoring(); }

void ResourceUseMonitor::StartMonitoring() {
  last_total_cpu_time_sec_ = 0;
  last_cpu_time_measure_micros_ = 0;
  StopMonitoring();
  monitor_timer_ = loop_->ScheduleTimer(
      kIntervalSeconds, /*repeats=*/true, platform::TimerMode::kDefault,
      [this] { ComputeResourceUse(); }, kToleranceSeconds);
  first_sample_ = loop_->PostDelayed(
      kFirstSampleSeconds,
      platform::BindWeak(weak_factory_.GetWeakPtr(),
                         [](ResourceUseMonitor* self) {
                           self->ComputeResourceUse();
                         }));
}

void ResourceUseMonitor::StopMonitoring() {
  monitor_timer_.reset();
  first_sample_.Cancel();
}

void ResourceUseMonitor::ComputeResourceUse() {
  ComputeMemoryUse();
  ComputeCpuUse();
}

void ResourceUseMonitor::ComputeMemoryUse() {
  const uint64_t bytes = MemoryUseBytes();
  if (bytes == 0) return;
  if (ResourceUseMonitorDelegate* delegate = delegate_.get()) {
    delegate->ResourceUseMonitorDidComputeMemoryUse(this, bytes);
  }
}

void ResourceUseMonitor::ComputeCpuUse() {
  double total = 0;
  if (!sampler_->TotalCpuSeconds(&total)) return;
  const int64_t now = clock_->NowMicros();
  const int64_t elapsed = now - last_cpu_time_measure_micros_;
  // Two samples at one instant have no share to report.
  if (last_total_cpu_time_sec_ != 0 && elapsed > 0) {
    const double percent =
        (total - last_total_cpu_time_sec_) / (elapsed / 1e6) * 100;
    if (ResourceUseMonitorDelegate* delegate = delegate_.get()) {
      delegate->ResourceUseMonitorDidComputeCpuUse(this, percent);
    }
  }
  last_total_cpu_time_sec_ = total;
  last_cpu_time_measure_micros_ = now;
}
