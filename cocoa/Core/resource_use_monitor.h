// Samples the program's own memory use and CPU share while it runs and hands
// each sample to its delegate: a first sample 10 s after starting (memory
// only; it sets the CPU baseline), then one every 300 s with the CPU share
// of the time since the previous sample.
//
// On Linux the resident set size stands in for the memory footprint, and
// the CPU time is the process's user and system time of its live and ended
// threads. The interval is measured on the monotonic clock, so setting the
// wall clock does not distort the share.
//
// Thread contract: main thread only; the delegate is called there,
// synchronously.

#ifndef COCOA_CORE_RESOURCE_USE_MONITOR_H_
#define COCOA_CORE_RESOURCE_USE_MONITOR_H_

#include <cstdint>
#include <memory>

#include "platform/main_loop.h"
#include "platform/weak_ptr.h"

namespace syncer {
class Clock;
}  // namespace syncer

class ResourceUseMonitor;

class ResourceUseMonitorDelegate {
 public:
  virtual ~ResourceUseMonitorDelegate() = default;
  virtual void ResourceUseMonitorDidComputeMemoryUse(
      ResourceUseMonitor* monitor, uint64_t bytes) = 0;
  // May exceed 100 when several cores are busy.
  virtual void ResourceUseMonitorDidComputeCpuUse(ResourceUseMonitor* monitor,
                                                  double percent) = 0;
};

// What the monitor measures.
class ResourceUseSampler {
 public:
  virtual ~ResourceUseSampler() = default;
  // Bytes of memory in use; 0 when the query fails.
  virtual uint64_t MemoryUseBytes() = 0;
  // CPU seconds used so far; false when the query fails.
  virtual bool TotalCpuSeconds(double* seconds) = 0;

  // This process: VmRSS of /proc/self/status and getrusage.
  static std::unique_ptr<ResourceUseSampler> ForThisProcess();
};

class ResourceUseMonitor {
 public:
  static constexpr double kIntervalSeconds = 300;
  static constexpr double kToleranceSeconds = 1;
  static constexpr double kFirstSampleSeconds = 10;

  // `loop` and `monotonic_clock` must outlive the monitor.
  ResourceUseMonitor(platform::MainLoop* loop,
                     const syncer::Clock* monotonic_clock,
                     std::unique_ptr<ResourceUseSampler> sampler);
  ~ResourceUseMonitor();

  ResourceUseMonitor(const ResourceUseMonitor&) = delete;
  ResourceUseMonitor& operator=(const ResourceUseMonitor&) = delete;

  void set_delegate(platform::WeakPtr<ResourceUseMonitorDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

  // Starts, or restarts with a fresh baseline: one timer, one first sample.
  void StartMonitoring();
  void StopMonitoring();
  void ComputeResourceUse();
  uint64_t MemoryUseBytes() { return sampler_->MemoryUseBytes(); }

 private:
  void ComputeMemoryUse();
  void ComputeCpuUse();

  platform::MainLoop* const loop_;
  const syncer::Clock* const clock_;
  const std::unique_ptr<ResourceUseSampler> sampler_;
  platform::WeakPtr<ResourceUseMonitorDelegate> delegate_;
  std::unique_ptr<platform::Timer> monitor_timer_;
  platform::PendingTask first_sample_;
  double last_total_cpu_time_sec_ = 0;  // 0: no baseline yet
  int64_t last_cpu_time_measure_micros_ = 0;
  platform::WeakPtrFactory<ResourceUseMonitor> weak_factory_{this};
};

#endif  // COCOA_CORE_RESOURCE_USE_MONITOR_H_
