#include <memory>
#include <optional>
#include <string>

#include "desktop/mac/Desktop/Application/application_delegate.h"
#include "desktop/mac/Desktop/Browser/testing/browser_fixture.h"
#include "gtest/gtest.h"
#include "metrics.pb.h"
#include "platform/fake/fake_services.h"

namespace {

class ApplicationDelegateWatchersTest : public browser_testing::BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    delegate_ = std::make_unique<ApplicationDelegate>(services_);
    application_.SetDelegate(delegate_.get());
  }

  void TearDown() override {
    application_.SetDelegate(nullptr);
    delegate_.reset();
    BrowserFixture::TearDown();
  }

  size_t Uploads(const std::string& name) {
    size_t count = 0;
    for (const auto& metric : service_.metrics()) count += metric.name() == name;
    return count;
  }

  std::unique_ptr<ApplicationDelegate> delegate_;
};

// Started at the end of launching, the watchers report on the default
// account: a blocked launch, and the launch after a crash once per run.
TEST_F(ApplicationDelegateWatchersTest, LaunchStartsTheWatchers) {
  desktop_.fake_crash_reporter()->set_previous_crashed(true);
  delegate_->ApplicationDidFinishLaunching();
  // The fixture's accounts are not stored, so launching started none: ask
  // for the metric as their start does.
  delegate_->RecordMetricsAfterCrash();
  ASSERT_NE(delegate_->health_monitor(), nullptr);
  ASSERT_NE(delegate_->app_updater(), nullptr);
  platform_.RunUntilIdle();
  platform_.clock()->AdvanceMillis(2500);
  platform_.RunUntilIdle();
  EXPECT_TRUE(Uploaded(kUserA, "mac_main_thread_hang_at_launch hang_duration=2.5"));
  EXPECT_TRUE(Uploaded(kUserA, "mac_launch_after_crash"));
  // A later sign-in asks again; the metric stays single.
  delegate_->RecordMetricsAfterCrash();
  delegate_->health_monitor()->RecordMetricsAfterCrash();
  container_->DefaultSyncer()->UploadMetrics();
  platform_.Settle();
  EXPECT_EQ(Uploads("mac_launch_after_crash"), 1u);
}

TEST_F(ApplicationDelegateWatchersTest, TheNudgeAsksForTheActiveUser) {
  EXPECT_EQ(delegate_->WebWednesdayCheckerUserId(nullptr), delegate_->ActiveUserId());
  EXPECT_EQ(delegate_->WebWednesdayCheckerUserId(nullptr), std::optional<std::string>(kUserA));
}

}  // namespace
