/*
 * Drives the loop against a fake service and checks that claimed events survive both a failed
 * upload and a stop. The loop runs on the fixture's clock, while the collector reads a clock of
 * its own that can block. That second clock holds the loop's thread inside Claim, which lets a
 * test set the stop flag at exactly the point between claim and upload.
 */
#include "syncer/app/runtime/metrics_loop.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "metrics.pb.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/app/runtime/testing/loop_pass.h"
#include "syncer/app/runtime/testing/runtime_fixture.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/mutex.h"
#include "syncer/core/base/testing/wait_until.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::ElementsAre;
using testing::FakeSyncService;
using testing::PollUntil;
using Endpoint = FakeSyncService::Endpoint;

std::vector<std::string> Names(
    const std::vector<proto::metrics::Metric>& metrics) {
  std::vector<std::string> names;
  for (const auto& metric : metrics) names.push_back(metric.name());
  return names;
}

// A clock whose next reading, once armed, waits until the test releases
// it: the collector reads it inside Claim, so a test can act between the
// claim and what the loop does next.
class GatedClock : public Clock {
 public:
  GatedClock() : changed_(&mu_) {}

  int64_t NowMicros() const override {
    MutexLock lock(&mu_);
    if (armed_) {
      // Only one reading blocks: those that follow, such as Revert stamping the returned events,
      // must pass at once.
      armed_ = false;
      reached_ = true;
      changed_.SignalAll();
      while (!released_) changed_.Wait();
    }
    return testing::FakeClock::kStartMicros;
  }

  void Arm() {
    MutexLock lock(&mu_);
    armed_ = true;
  }
  bool WaitReached() {
    MutexLock lock(&mu_);
    return testing::WaitUntil(
        &changed_, [this] { return reached_; }, 20);
  }
  // released_ is not reset, so a gate can hold a reading back once in its life.
  void Release() {
    MutexLock lock(&mu_);
    released_ = true;
    changed_.SignalAll();
  }

 private:
  // Mutable because NowMicros is const yet has to lock, wait and note that it was reached.
  mutable Mutex mu_;
  mutable CondVar changed_;
  mutable bool armed_ = false;
  mutable bool reached_ = false;
  bool released_ = false;
};

class MetricsLoopTest : public testing::RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    loop_ = std::make_unique<MetricsLoop>(api_.get(), &metrics_, &clock_);
  }

  void TearDown() override {
    RuntimeFixture::TearDown();
    loop_.reset();
  }

  // Callers pass the delay that the pass schedules at its end: the retry delay after a failed
  // upload, the interval otherwise.
  void RunPass(double next_seconds) {
    ASSERT_TRUE(testing::RunPasses(loop_.get(), clock_, next_seconds));
  }

  // Declared before metrics_, which keeps a pointer to it and is destroyed first.
  GatedClock gate_;
  Metrics metrics_{&gate_};
  std::unique_ptr<MetricsLoop> loop_;
};

TEST_F(MetricsLoopTest, FailedUploadIsCarriedByTheNext) {
  loop_->Start();
  RunPass(MetricsLoop::kIntervalSeconds);  // nothing to send
  EXPECT_EQ(service_.CallCount(Endpoint::kMetrics), 0);

  metrics_.Record("open_window");
  service_.FailNext(Endpoint::kMetrics, 1);
  RunPass(MetricsLoop::kRetrySeconds);
  // open_window was already put back by the failed pass, so it stands ahead of close_window in the
  // second upload.
  metrics_.Record("close_window");
  RunPass(MetricsLoop::kIntervalSeconds);

  EXPECT_THAT(Names(service_.metrics()),
              ElementsAre("open_window", "close_window"));
  const auto requests =
      service_.Requests<proto::api::RecordMetricsRequest>(Endpoint::kMetrics);
  // The failed call is counted too: the first request held open_window alone, the second both
  // events.
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_EQ(requests[0].metrics_size(), 1);
  EXPECT_EQ(requests[0].metrics(0).name(), "open_window");
  proto::api::RecordMetricsRequest left;
  EXPECT_FALSE(metrics_.Claim(&left));
}

TEST_F(MetricsLoopTest, StopAfterTheClaimPutsTheMetricsBack) {
  // One event beyond the cap makes Claim read the clock for its drop report.
  for (size_t i = 0; i <= Metrics::kMaxPendingEvents; ++i) {
    metrics_.Record("scroll");
  }
  // Arm only after the recording above, because Record reads the same clock and would block this
  // thread.
  gate_.Arm();
  loop_->Start();
  ASSERT_TRUE(loop_->ExecuteNow());
  ASSERT_TRUE(gate_.WaitReached());
  // Stop gets its own thread so that this one is free to open the gate.
  std::thread stopper([this] { loop_->Stop(); });
  // The loop must already be stopping when the gate opens, or it could get past its check and
  // upload.
  ASSERT_TRUE(PollUntil([this] { return loop_->Stopping(); }));
  gate_.Release();
  stopper.join();

  EXPECT_EQ(service_.CallCount(Endpoint::kMetrics), 0);
  // The stop path returns without scheduling another pass.
  EXPECT_EQ(loop_->ScheduledTimeForTesting(), 0);
  proto::api::RecordMetricsRequest back;
  ASSERT_TRUE(metrics_.Claim(&back));
  // 10001 were recorded and one dropped, so the claim held 10000 scrolls and a drop report.
  // Putting back all 10001 drops the oldest scroll, which leaves 9999.
  int scrolls = 0;
  for (const auto& metric : back.metrics()) {
    scrolls += metric.name() == "scroll";
  }
  // Back under the cap, which its own drop report pushes one event over.
  EXPECT_EQ(scrolls, static_cast<int>(Metrics::kMaxPendingEvents) - 1);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer
