/*
 * Exercises the delegate's debug actions against the browser fixture, its fake sync service and a
 * platform whose time the tests move. Actions go in through PerformAction or a direct call, and
 * their effects are read from the menu bar, the defaults, the log, the service's call counts or
 * the scripts sent to a view. A recording restarter stands in for the real restart and notes the
 * order of its steps. Queued work finishes later, so tests wait with RunUntil or Settle before
 * judging it. Tests that clear the global Application put the container back, except where the
 * restart itself has destroyed it.
 */
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/mac/Desktop/Application/account_restarter.h"
#include "desktop/mac/Desktop/Application/application_delegate.h"
#include "desktop/mac/Desktop/Application/debug_menu.h"
#include "desktop/mac/Desktop/Browser/testing/browser_fixture.h"
#include "gtest/gtest.h"
#include "platform/defaults.h"
#include "platform/menu.h"
#include "platform/window.h"
#include "syncer/app/api/testing/fake_sync_service.h"
#include "syncer/core/base/testing/log_capture.h"

namespace {
namespace DRUX_UNITY_ID {

using Endpoint = syncer::testing::FakeSyncService::Endpoint;

// Records the restart steps; closing and releasing act on the fixture.
class RecordingRestarter : public AccountRestarter {
 public:
  void CloseAllWindowsIncludingLogin() override {
    // The step is noted before the hook runs, so the list keeps the order of the calls whatever
    // the hook sets off.
    steps.push_back("close");
    // Calling an empty std::function throws, so a restarter without hooks only records.
    if (close) close();
  }
  void DatabaseWriteErrorConfirm() override { steps.push_back("write error"); }
  void ReleaseApplication() override {
    steps.push_back("release");
    if (release) release();
  }
  void StartApplication(const std::optional<MultiAccount>& /*multi_account*/,
                        bool wipe_database) override {
    // The flag becomes part of the text: a plain "start" in the list also proves that no wipe was
    // asked for. Nothing is really started.
    steps.push_back(wipe_database ? "start wiping" : "start");
  }

  std::vector<std::string> steps;
  std::function<void()> close;
  std::function<void()> release;
};

// Gives each test a delegate that is installed in the application, and a restarter wired to the
// fixture. The restarter is not handed to the delegate here; tests that need it call
// set_account_restarter.
class ApplicationDelegateDebugTest : public browser_testing::BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    MakeDelegate();
    // The hook reads `delegate_` when it runs, so it reaches the current delegate even after
    // another MakeDelegate.
    restarter_.close = [this] { delegate_->CloseAllWindows(); };
    restarter_.release = [this] {
      // The global pointer is cleared first, so that Application::instance() never refers to a
      // container being destroyed.
      Application::set_instance(nullptr);
      container_.reset();
    };
  }

  void TearDown() override {
    // Detached before the base class tears down, while `delegate_` is still alive.
    application_.SetDelegate(nullptr);
    BrowserFixture::TearDown();
  }

  void MakeDelegate() {
    // The assignment below destroys the previous delegate, so the application must let go of it
    // first. The first call, from SetUp, has none to replace.
    application_.SetDelegate(nullptr);
    delegate_ = std::make_unique<ApplicationDelegate>(services_);
    application_.SetDelegate(delegate_.get());
  }

  platform::Defaults* defaults() { return platform_.defaults(); }
  bool DeveloperExtras() { return defaults()->GetBool(debug_menu::kWebKitDeveloperExtrasKey); }

  size_t DebugMenus() const {
    size_t count = 0;
    const platform::Menu* bar = application_.main_menu();
    // Each comparison adds 0 or 1. Counting instead of searching lets a duplicate menu show up as
    // 2.
    for (size_t i = 0; i < bar->size(); ++i) count += bar->item(i)->title() == "Debug";
    return count;
  }

  std::unique_ptr<ApplicationDelegate> delegate_;
  RecordingRestarter restarter_;
};

TEST_F(ApplicationDelegateDebugTest, DeveloperExtrasFollowTheSettingAtConstruction) {
  // The order matters: the second round starts with the extras left on by the first, so it proves
  // that construction also switches them off.
  for (const bool enabled : {true, false}) {
    defaults()->SetBool(debug_menu::kEnableDebugUiKey, enabled);
    MakeDelegate();
    EXPECT_EQ(DeveloperExtras(), enabled);
    // Construction applies the setting to the extras alone; even with the debug UI enabled the
    // menu waits for AddDebugMenu.
    EXPECT_EQ(DebugMenus(), 0u);
  }
}

TEST_F(ApplicationDelegateDebugTest, DebugMenuIsAddedOnceAndRemoved) {
  delegate_->AddDebugMenu();
  delegate_->AddDebugMenu();
  EXPECT_EQ(DebugMenus(), 1u);
  const platform::Menu* bar = application_.main_menu();
  // The menu goes to the end of the bar, so with eight menus it sits at index 7.
  ASSERT_EQ(bar->size(), 8u);
  const platform::Menu* debug = bar->item(7)->submenu();
  // Separators count as items. The indexes below rely on this table: 1 is the first reload, 6 a
  // separator and 35 the last entry.
  ASSERT_EQ(debug->size(), 36u);
  EXPECT_TRUE(DeveloperExtras());
  // Reloads keep their keys; the titles stay untranslated.
  EXPECT_EQ(debug->item(1)->title(), "Soft Reload");
  EXPECT_EQ(debug->item(1)->key_equivalent(), "r");
  EXPECT_EQ(debug->item(1)->modifier_mask(),
            platform::kControlModifier | platform::kCommandModifier);
  EXPECT_TRUE(debug->item(6)->is_separator());
  EXPECT_EQ(debug->item(35)->action(), "crashWebView");

  delegate_->RemoveDebugMenu();
  EXPECT_EQ(DebugMenus(), 0u);
  EXPECT_FALSE(DeveloperExtras());
  // Without a menu the extras still go off.
  defaults()->SetBool(debug_menu::kWebKitDeveloperExtrasKey, true);
  // The extras were set by hand just above, so only this call can have cleared them.
  delegate_->RemoveDebugMenu();
  EXPECT_EQ(DebugMenus(), 0u);
  EXPECT_FALSE(DeveloperExtras());
}

TEST_F(ApplicationDelegateDebugTest, RebuildIndexesRestartsTheAccounts) {
  OpenShown(kUserA);
  OpenShown(kUserA);
  delegate_->set_account_restarter(&restarter_);
  delegate_->PerformAction("rebuildIndexes", nullptr);
  // The start waits for the released engines.
  ASSERT_TRUE(RunUntil([&] {
    // Each check moves the platform's time on by 0.02, so five checks make 0.1 and delayed work
    // can fall due.
    platform_.AdvanceBy(0.02);
    return restarter_.steps.size() == 3;
  }));
  EXPECT_EQ(Syncer::EnginesAlive(), 0);
  // Comparing the whole list also rules out a "write error" step, so the rebuild itself must have
  // succeeded.
  EXPECT_EQ(restarter_.steps, (std::vector<std::string>{"close", "release", "start"}));
  for (platform::Window* window : application_.windows()) EXPECT_FALSE(window->is_visible());
  // The release hook cleared the instance, and the recorded start creates no new one.
  EXPECT_EQ(Application::instance(), nullptr);
}

// Nothing to rebuild: the program goes on as it was.
TEST_F(ApplicationDelegateDebugTest, RebuildIndexesWithoutAnAccountDoesNothing) {
  syncer::testing::ScopedLogCapture log;
  delegate_->set_account_restarter(&restarter_);
  BrowserController* window = OpenShown(kUserB);
  // Logging out the window's account leaves no Syncer to rebuild, which gives the first warning.
  // The call without a container gives the second, hence the count of 2 below.
  container_->LogoutForUser(kUserB, AccountsDelegate::Database::kKeep);
  delegate_->PerformAction("rebuildIndexes", nullptr);
  Application::set_instance(nullptr);
  delegate_->PerformAction("rebuildIndexes", nullptr);
  Application::set_instance(container_.get());
  EXPECT_TRUE(restarter_.steps.empty());
  const std::vector<std::string> warnings = log.Texts(syncer::LogLevel::WARN);
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                       "Rebuild Indexes: no signed-in account to rebuild; nothing done"),
            2);
  // No restarter either: the accounts keep running.
  delegate_->set_account_restarter(nullptr);
  delegate_->PerformAction("rebuildIndexes", nullptr);
  EXPECT_NE(container_->SyncerForUserId(kUserA)->operation_queue(), nullptr);
  EXPECT_TRUE(window->window()->is_visible());
}

TEST_F(ApplicationDelegateDebugTest, BacklogRunsOnTheActiveAccountsQueue) {
  // Counted from here, because starting the fixture may already have made backlog calls.
  const int before = service_.CallCount(Endpoint::kBacklog);
  delegate_->PerformAction("backlog", nullptr);
  EXPECT_TRUE(RunUntil([&] { return service_.CallCount(Endpoint::kBacklog) == before + 1; }));
  delegate_->PerformAction("checksum", nullptr);
  // Without a container both go nowhere.
  Application::set_instance(nullptr);
  delegate_->PerformAction("backlog", nullptr);
  delegate_->PerformAction("checksum", nullptr);
  Application::set_instance(container_.get());
  // Lets queued work finish before the count. Without it the comparison could hold merely because
  // a stray request had not been sent yet.
  platform_.Settle();
  EXPECT_EQ(service_.CallCount(Endpoint::kBacklog), before + 1);
}

TEST_F(ApplicationDelegateDebugTest, ModelBrowserStartsWithItsOwnCall) {
  Application::set_instance(nullptr);
  // Without a container the call has to fail before it creates a window.
  EXPECT_EQ(delegate_->NewModelBrowser(), nullptr);
  Application::set_instance(container_.get());

  BrowserController* controller = delegate_->NewModelBrowser();
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(controller->user_id(), kUserA);
  ReportReady(controller->content_view());
  bool started = false;
  for (const auto& call : TakeCalls(controller->content_view())) {
    // The search text ends with the opening quote, so it checks that the options arrive as a
    // string argument and not just that the function is named. One matching call is enough.
    started |= call.script.find("app.desktop.modelBrowser.main(\"") != std::string::npos;
  }
  EXPECT_TRUE(started);
}

TEST_F(ApplicationDelegateDebugTest, ReloadLoadsFreshOptionsWithTheSeed) {
  BrowserController* controller = OpenShown(kUserA);
  ContentView* view = controller->content_view();
  delegate_->DebugReloadContentView(view, std::nullopt);
  // The load happens in the seed data's callback, so the options are polled, not read straight
  // after the call.
  EXPECT_TRUE(RunUntil([&] { return view->init_options().has_user_id(); }));
  EXPECT_EQ(view->init_options().user_id(), kUserA);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
