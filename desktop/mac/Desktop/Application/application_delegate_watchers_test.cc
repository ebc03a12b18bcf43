#include <memory>
#include <optional>
#include <string>

#include "desktop/mac/Desktop/Application/application_delegate.h"
#include "desktop/mac/Desktop/Browser/browser_controller.h"
#include "desktop/mac/Desktop/Browser/testing/browser_fixture.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/multi_account.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "gtest/gtest.h"
#include "metrics.pb.h"
#include "platform/defaults.h"
#include "platform/fake/fake_services.h"
#include "platform/modal.h"

namespace {
namespace DRUX_UNITY_ID {

class ApplicationDelegateWatchersTest : public browser_testing::BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    delegate_ = std::make_unique<ApplicationDelegate>(services_);
    application_.SetDelegate(delegate_.get());
  }

  void TearDown() override {
    BrowserController::ReleaseAll();
    application_.SetDelegate(nullptr);
    delegate_.reset();
    platform_.RunUntilIdle();
    BrowserFixture::TearDown();
  }

  size_t Uploads(const std::string& name) {
    size_t count = 0;
    for (const auto& metric : service_.metrics()) count += metric.name() == name;
    return count;
  }

  // Whether the running container's default account uploaded a metric that
  // reads `line` ("name arg=value ..."), asking it to upload until it did.
  bool UploadedByDefaultAccount(const std::string& line) {
    return RunUntil([&] {
      for (const proto::metrics::Metric& metric : service_.metrics()) {
        std::string text = metric.name();
        for (const auto& argument : metric.arguments()) {
          text += " " + argument.name() + "=" + argument.value();
        }
        if (text == line) return true;
      }
      Application* running = delegate_->application();
      if (running && running->DefaultSyncer()) running->DefaultSyncer()->UploadMetrics();
      return false;
    });
  }

  std::unique_ptr<ApplicationDelegate> delegate_;
};

// Launching alone starts the stored account and the watchers, which report
// on it: the launch after a crash once per run, and a blocked launch.
TEST_F(ApplicationDelegateWatchersTest, LaunchStartsTheWatchers) {
  // The account is stored, as at any start; the fixture's container lets
  // its store go for the one the launch starts.
  Application::set_instance(nullptr);
  container_.reset();
  ASSERT_TRUE(RunUntil([] { return Syncer::EnginesAlive() == 0; }));
  delegate_->set_account_host(TestHost());
  delegate_->set_account_services({&accounts_, content_views_->windows(), nullptr});
  ASSERT_TRUE(MultiAccount("", {{kUserA, MakeAccount(kUserA)}}).SaveToDisk());
  desktop_.fake_crash_reporter()->set_previous_crashed(true);

  application_.FinishLaunching();
  ASSERT_NE(delegate_->health_monitor(), nullptr);
  ASSERT_NE(delegate_->app_updater(), nullptr);
  ASSERT_NE(delegate_->application(), nullptr);
  // Its store was never downloaded: the first download runs.
  ASSERT_TRUE(RunUntil([&] { return delegate_->login_controller() == nullptr; }));
  EXPECT_TRUE(UploadedByDefaultAccount("mac_launch_after_crash"));
  platform_.RunUntilIdle();
  platform_.clock()->AdvanceMillis(2500);
  platform_.RunUntilIdle();
  EXPECT_TRUE(UploadedByDefaultAccount("mac_main_thread_hang_at_launch hang_duration=2.5"));
  // A later sign-in asks again; the metric stays single.
  delegate_->RecordMetricsAfterCrash();
  delegate_->application()->DefaultSyncer()->UploadMetrics();
  platform_.Settle();
  EXPECT_EQ(Uploads("mac_launch_after_crash"), 1u);
}

// A launch that ends at its alert (a store another copy holds) starts
// nothing after the quit it asked for: no updater, no hang watchdog, no
// launch-after-crash metric on the account that did start.
TEST_F(ApplicationDelegateWatchersTest, ALaunchThatQuitsStartsNothingMore) {
  Application::set_instance(nullptr);
  container_.reset();
  ASSERT_TRUE(RunUntil([] { return Syncer::EnginesAlive() == 0; }));
  delegate_->set_account_host(TestHost());
  delegate_->set_account_services({&accounts_, content_views_->windows(), nullptr});
  ASSERT_TRUE(
      MultiAccount("", {{kUserA, MakeAccount(kUserA)}, {kUserB, MakeAccount(kUserB)}})
          .SaveToDisk());
  platform_.defaults()->SetString(BrowserController::kLastWindowUserIdKey, kUserB);
  std::shared_ptr<Syncer> other_copy = MakeSyncer(MakeAccount(kUserA), false, false, false);
  ASSERT_NE(other_copy, nullptr);
  desktop_.fake_crash_reporter()->set_previous_crashed(true);
  desktop_.ScriptAlertAnswer(platform::kAlertFirstButtonReturn);

  application_.FinishLaunching();
  ASSERT_EQ(desktop_.alerts().size(), 1u);
  EXPECT_EQ(desktop_.alerts().back().message_text, "Critical Error");
  EXPECT_EQ(delegate_->app_updater(), nullptr);
  // A blocked main thread would be a hang at launch, had the watchdog run.
  platform_.RunUntilIdle();
  platform_.clock()->AdvanceMillis(2500);
  platform_.RunUntilIdle();
  Syncer* started = delegate_->application()->SyncerForUserId(kUserB);
  ASSERT_NE(started, nullptr);
  ASSERT_EQ(delegate_->application()->DefaultSyncer(), started);
  // Uploads run while the accounts update; whatever was recorded before
  // the marker is uploaded with it.
  delegate_->application()->StartUpdatingAndUpdateInbox(false);
  started->RecordMetric("test_marker", {});
  ASSERT_TRUE(UploadedByDefaultAccount("test_marker"));
  EXPECT_EQ(Uploads("mac_launch_after_crash"), 0u);
  EXPECT_EQ(Uploads("mac_main_thread_hang_at_launch"), 0u);
  other_copy.reset();
}

TEST_F(ApplicationDelegateWatchersTest, TheNudgeAsksForTheActiveUser) {
  EXPECT_EQ(delegate_->WebWednesdayCheckerUserId(nullptr), delegate_->ActiveUserId());
  EXPECT_EQ(delegate_->WebWednesdayCheckerUserId(nullptr), std::optional<std::string>(kUserA));
}

}  // namespace DRUX_UNITY_ID
}  // namespace
