/*
 * Checks the delegate's answers to the software updater, with the updater running on the fake
 * framework and the fixture's clock, loop and defaults. StartUpdater injects those services and
 * returns the fake, through which a test delivers a ready update and sees what was installed. The
 * feed URL and postponing tests call the delegate's methods directly, without an updater.
 */
#include <memory>
#include <string>

#include "desktop/mac/Desktop/Application/application_delegate.h"
#include "desktop/mac/Desktop/Browser/testing/browser_fixture.h"
#include "desktop/mac/Desktop/Watchers/update_feed_url.h"
#include "cocoa/Core/host.h"
#include "gtest/gtest.h"
#include "platform/defaults.h"
#include "platform/fake/fake_services.h"
#include "syncer/core/base/testing/log_capture.h"

namespace {
namespace DRUX_UNITY_ID {

constexpr char kProduction[] = "org.drux.Production";

class ApplicationDelegateUpdatesTest : public browser_testing::BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    delegate_ = std::make_unique<ApplicationDelegate>(services_);
    application_.SetDelegate(delegate_.get());
    AppUpdater::ResetInformationUiForTesting();
  }

  // The delegate owns the updater, which was given the fixture platform's loop, clock and
  // defaults. It is therefore destroyed before the base teardown, after the application has let go
  // of it.
  void TearDown() override {
    application_.SetDelegate(nullptr);
    delegate_.reset();
    BrowserFixture::TearDown();
  }

  // The updater on the fake framework, with the user idle for `idle`.
  platform::FakeSoftwareUpdater* StartUpdater(double idle) {
    AppUpdater::Services services;
    services.loop = platform_.main_loop();
    services.clock = platform_.clock();
    services.defaults = platform_.defaults();
    services.bundle_identifier = kProduction;
    // Both identifiers are the same, so the updater takes itself for the production program.
    services.production_bundle_identifier = kProduction;
    services.current_version = "1.0";
    services.new_updater = [] { return platform::Desktop::Current()->NewSoftwareUpdater(); };
    services.idle_seconds = [idle] { return idle; };
    delegate_->StartAppUpdater(std::move(services));
    delegate_->app_updater()->CheckForUpdates(false);
    // The cast is unchecked and relies on the fixture's platform handing out the fake updater. The
    // result can be null, which the caller tests for.
    return static_cast<platform::FakeSoftwareUpdater*>(delegate_->app_updater()->updater());
  }

  std::unique_ptr<ApplicationDelegate> delegate_;
};

// An install nobody agreed to leaves word for the next start, and its
// metric goes to the default account at once.
TEST_F(ApplicationDelegateUpdatesTest, SilentInstallWritesTheRelaunchKeys) {
  platform::FakeSoftwareUpdater* framework = StartUpdater(/*idle=*/301);
  ASSERT_NE(framework, nullptr);
  platform::UpdateItem item;
  item.display_version = "1.5";
  item.file_url = "https://downloads.example/drux.tar";
  // Nobody asks for this install: the update is delivered as ready while the user is idle, and it
  // must go in by itself.
  framework->DeliverReady(item);
  EXPECT_EQ(framework->installs(), std::vector<std::string>{"1.5"});

  platform_.ReloadDefaults();
  // Fetched after the reload, so the checks read the defaults as they stand once reloaded.
  platform::Defaults* defaults = platform_.defaults();
  EXPECT_TRUE(defaults->GetBool(ApplicationDelegate::kSilentRelaunchKey));
  // Compared with the application's current state instead of a fixed value, so the check does not
  // depend on how the fixture starts it.
  EXPECT_EQ(defaults->GetBool(ApplicationDelegate::kSilentRelaunchActiveKey),
            application_.is_active());
  EXPECT_EQ(defaults->GetBool(ApplicationDelegate::kSilentRelaunchBackgroundModeKey),
            container_->background());
  EXPECT_TRUE(Uploaded(kUserA, "auto_update_complete is_silent=true build_autoincrement=1.5"));
}

// The signed-in accounts' feed: the container's user ids, and production
// for a host whose API base is not on a production domain (the fixture's
// is a loopback server).
TEST_F(ApplicationDelegateUpdatesTest, FeedUrlOfTheSignedInAccounts) {
  // A precondition: with a production API base the fallback and its warning would not come into
  // play.
  ASSERT_FALSE(IsProductionApiOrigin(Application::HostInstance().api_base_url(),
                                     Deployment::Current()));
  const std::string production = Host::WithLocal(false).api_base_url() + kUpdateFeedPath;
  syncer::testing::ScopedLogCapture capture;
  // A null updater will do, since the delegate ignores that argument. The user ids are joined with
  // commas in the order in which the container lists its accounts.
  EXPECT_EQ(delegate_->AppUpdaterFeedUrlString(nullptr),
            production + "?manual=0&user_ids=" + kUserA + "," + kUserB);
  EXPECT_TRUE(capture.Contains(syncer::LogLevel::WARN,
                               "Could not get API base URL for updates, assuming prod."));
  // The employee parameter appears only once this is set, between manual and user_ids; before that
  // it is left out rather than sent as 0.
  delegate_->set_multi_account_has_employee(true);
  EXPECT_EQ(delegate_->AppUpdaterFeedUrlString(nullptr),
            production + "?manual=0&employee=1&user_ids=" + kUserA + "," + kUserB);
}

TEST_F(ApplicationDelegateUpdatesTest, NoWindowMeansNoPostponingAtOnce) {
  // Starts unset, so the final check tells a false answer from none. The loop is not run in
  // between, so the answer must come within the call.
  std::optional<bool> answer;
  delegate_->AppUpdaterCanUserPostponeUpdate(nullptr, [&answer](bool can) { answer = can; });
  EXPECT_EQ(answer, std::optional<bool>(false));
}

}  // namespace DRUX_UNITY_ID
}  // namespace
