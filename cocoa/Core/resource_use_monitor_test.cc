#include "cocoa/Core/resource_use_monitor.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/fake/fake_platform.h"

namespace {
namespace DRUX_UNITY_ID {

class FakeSampler : public ResourceUseSampler {
 public:
  uint64_t MemoryUseBytes() override { return memory; }
  bool TotalCpuSeconds(double* seconds) override {
    if (fail_cpu) return false;
    *seconds = cpu_seconds;
    return true;
  }
  uint64_t memory = 1000;
  double cpu_seconds = 10;
  bool fail_cpu = false;
};

class Recorder : public ResourceUseMonitorDelegate {
 public:
  void ResourceUseMonitorDidComputeMemoryUse(ResourceUseMonitor*,
                                             uint64_t bytes) override {
    samples.push_back("memory " + std::to_string(bytes));
  }
  void ResourceUseMonitorDidComputeCpuUse(ResourceUseMonitor*,
                                          double percent) override {
    samples.push_back("cpu " + std::to_string(static_cast<int>(percent)));
  }
  std::vector<std::string> samples;
  platform::WeakPtrFactory<Recorder> weak_factory{this};
};

struct Fixture {
  Fixture() {
    auto owned = std::make_unique<FakeSampler>();
    sampler = owned.get();
    monitor = std::make_unique<ResourceUseMonitor>(
        platform.main_loop(), platform.monotonic_clock(), std::move(owned));
    monitor->set_delegate(recorder.weak_factory.GetWeakPtr());
  }
  platform::FakePlatform platform;
  Recorder recorder;
  FakeSampler* sampler;
  std::unique_ptr<ResourceUseMonitor> monitor;
};

TEST(ResourceUseMonitorTest, FirstSampleIsMemoryOnlyThenCpuShares) {
  Fixture f;
  f.monitor->StartMonitoring();
  f.platform.AdvanceBy(10);
  EXPECT_EQ(f.recorder.samples, std::vector<std::string>{"memory 1000"});
  f.sampler->cpu_seconds = 10 + 29;  // 10 % of the 290 s since
  f.platform.AdvanceBy(290);
  f.sampler->cpu_seconds += 600;  // two cores busy for 300 s
  f.sampler->memory = 0;          // a failed query reports no memory
  f.platform.AdvanceBy(300);
  EXPECT_EQ(f.recorder.samples,
            (std::vector<std::string>{"memory 1000", "memory 1000", "cpu 10",
                                      "cpu 200"}));
}

TEST(ResourceUseMonitorTest, FailedCpuQueryKeepsTheBaseline) {
  Fixture f;
  f.monitor->StartMonitoring();
  f.platform.AdvanceBy(10);  // baseline: 10 s of CPU
  f.sampler->fail_cpu = true;
  f.platform.AdvanceBy(290);
  f.sampler->fail_cpu = false;
  f.sampler->cpu_seconds = 10 + 59;  // measured over the 590 s since
  f.platform.AdvanceBy(300);
  EXPECT_EQ(f.recorder.samples,
            (std::vector<std::string>{"memory 1000", "memory 1000",
                                      "memory 1000", "cpu 10"}));
}

TEST(ResourceUseMonitorTest, StartingTwiceKeepsOneTimerAndAFreshBaseline) {
  Fixture f;
  f.monitor->StartMonitoring();
  f.platform.AdvanceBy(5);
  f.monitor->StartMonitoring();
  f.platform.AdvanceBy(900);  // first sample at 15 s, then 305, 605, 905 s
  int memory = 0, cpu = 0;
  for (const std::string& sample : f.recorder.samples) {
    (sample.rfind("memory", 0) == 0 ? memory : cpu)++;
  }
  EXPECT_EQ(memory, 4);
  EXPECT_EQ(cpu, 3);
}

TEST(ResourceUseMonitorTest, StopsAndOutlivesItsDelegateQuietly) {
  Fixture f;
  f.monitor->StartMonitoring();
  f.monitor->StopMonitoring();
  f.platform.AdvanceBy(1000);
  EXPECT_TRUE(f.recorder.samples.empty());

  auto other = std::make_unique<Recorder>();
  f.monitor->set_delegate(other->weak_factory.GetWeakPtr());
  f.monitor->StartMonitoring();
  other.reset();
  f.platform.AdvanceBy(1000);  // nothing to call, nothing breaks
  f.monitor.reset();
  f.platform.AdvanceBy(1000);
}

TEST(ResourceUseMonitorTest, ThisProcessIsMeasured) {
  auto sampler = ResourceUseSampler::ForThisProcess();
  EXPECT_GT(sampler->MemoryUseBytes(), 1024u * 1024);
  double seconds = -1;
  EXPECT_TRUE(sampler->TotalCpuSeconds(&seconds));
  EXPECT_GE(seconds, 0);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
