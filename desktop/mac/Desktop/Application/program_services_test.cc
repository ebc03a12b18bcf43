#include "desktop/mac/Desktop/Application/program_services.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/mac/Desktop/Application/application_delegate.h"
#include "desktop/mac/Desktop/Browser/testing/browser_fixture.h"
#include "desktop/mac/Desktop/Core/accounts_delegate.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/multi_account.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/Core/web_request_claims.h"
#include "desktop/mac/Desktop/Files/download_manager.h"
#include "desktop/mac/Desktop/WebView/content_view_services.h"
#include "desktop/mac/Desktop/WebView/content_views.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/event.h"
#include "platform/modal.h"
#include "platform/url.h"
#include "platform/user_notifications.h"
#include "platform/web_context.h"
#include "platform/window.h"

namespace {
namespace DRUX_UNITY_ID {

class ProgramServicesTest : public browser_testing::BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    program_ = std::make_unique<ProgramServices>();
    application_.SetDelegate(program_->delegate());
  }
  void TearDown() override {
    BrowserController::ReleaseAll();
    application_.SetDelegate(nullptr);
    program_.reset();
    BrowserFixture::TearDown();
  }

  const ContentViews::Services& views() const { return program_->content_views()->services(); }

  std::unique_ptr<ProgramServices> program_;
};

TEST_F(ProgramServicesTest, EveryServiceTheProgramCallsIsSet) {
  const ContentViews::Services& services = views();
  EXPECT_NE(services.protocols, nullptr);
  EXPECT_NE(services.web_view_accounts, nullptr);
  EXPECT_NE(services.delegate, nullptr);
  EXPECT_NE(services.accounts, nullptr);
  EXPECT_NE(services.account_actions, nullptr);
  EXPECT_NE(services.file_actions, nullptr);
  EXPECT_NE(services.downloads, nullptr);
  EXPECT_NE(services.profiler, nullptr);
  EXPECT_TRUE(static_cast<bool>(program_->content_views()->manager_installer()));
  // This desktop has no sampling tool: the menus disable the profile items.
  EXPECT_FALSE(services.profiler->Available());

  // What every engine owner the delegate starts reports to.
  const Syncer::Services& accounts = program_->delegate()->account_services();
  EXPECT_EQ(accounts.accounts_delegate, services.accounts);
  EXPECT_EQ(accounts.windows, program_->content_views()->windows());
  EXPECT_NE(accounts.spotlight, nullptr);
  EXPECT_NE(accounts.files, nullptr);

  // The web views' requests pass through the three URL protocols.
  const platform::RoutingState& routing =
      platform::WebContext::Current()->http_routing()->state();
  EXPECT_TRUE(routing.claims_http);
  EXPECT_EQ(routing.claims,
            (std::vector<std::string>{WebRequestClaims::kElementsClaim,
                                      WebRequestClaims::kBlobsClaim,
                                      WebRequestClaims::kProxyClaim}));
}

// A first run has no data folder: the program makes it, so the document
// index opens in the very first run and not only in later ones.
class ProgramServicesFirstRunTest : public ProgramServicesTest {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    std::filesystem::remove_all(Application::Directory());
    program_ = std::make_unique<ProgramServices>();
    application_.SetDelegate(program_->delegate());
  }
};

TEST_F(ProgramServicesFirstRunTest, MakesTheDataFolderForTheIndex) {
  const std::filesystem::path data(Application::Directory());
  EXPECT_TRUE(std::filesystem::is_regular_file(data / "SpotlightIndex" / "index.sqlite"));
}

// "Clear Edits and Settings" at a start with Command held removes the data
// folder the document index lives in: the index is closed first and opened
// afresh after, so that nothing goes on in removed files and the next start
// (and the previewer) finds what is indexed from now on.
class ProgramServicesLaunchTest : public ProgramServicesTest {
 protected:
  void SetUp() override {
    ProgramServicesTest::SetUp();
    // Nothing runs yet at a launch.
    Application::set_instance(nullptr);
    container_.reset();
    ASSERT_TRUE(RunUntil([] { return Syncer::EnginesAlive() == 0; }));
  }

  // Files of the data folder this process holds open though they were
  // removed.
  static std::vector<std::string> RemovedFilesHeldOpen() {
    std::vector<std::string> held;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
      if (!error && target.starts_with(Application::Directory()) &&
          target.ends_with(" (deleted)")) {
        held.push_back(target);
      }
    }
    return held;
  }
};

TEST_F(ProgramServicesLaunchTest, ClearEditsAndSettingsReopensTheDocumentIndex) {
  const std::filesystem::path index =
      std::filesystem::path(Application::Directory()) / "SpotlightIndex" / "index.sqlite";
  ASSERT_TRUE(std::filesystem::is_regular_file(index));
  desktop_.set_modifier_flags(platform::kCommandModifier);
  application_.PeerDidChangeActive(true);
  desktop_.ScriptAlertAnswer(platform::kAlertThirdButtonReturn);

  program_->delegate()->LaunchAccounts();
  EXPECT_EQ(desktop_.alerts().back().message_text, "Clear Unsynced Edits?");
  EXPECT_TRUE(std::filesystem::is_regular_file(index));
  EXPECT_THAT(RemovedFilesHeldOpen(), ::testing::IsEmpty());
  EXPECT_NE(program_->delegate()->account_services().spotlight, nullptr);
}

// What the engine owners report reaches the delegate, the windows' layout
// and the web views' claims.
TEST_F(ProgramServicesTest, EngineReportsReachTheProgram) {
  AccountsDelegate* accounts = views().accounts;
  const platform::ClaimData& claims =
      platform::WebContext::Current()->http_routing()->state().data;

  // The accounts changed (asked as the badge): the signed-in users'
  // requests are claimed from then on.
  Application::set_instance(nullptr);
  accounts->UpdateDockBadge();
  EXPECT_TRUE(claims.at(WebRequestClaims::kUserIds).empty());
  Application::set_instance(container_.get());
  accounts->UpdateDockBadge();
  EXPECT_EQ(claims.at(WebRequestClaims::kUserIds), (std::vector<std::string>{kUserA, kUserB}));

  // An expired session keeps the layout for that user's next sign-in.
  OpenShown(kUserA, "thrAEthread1");
  platform_.defaults()->Remove(BrowserController::kLaunchStateKey);
  accounts->SaveLaunchState();
  accounts->SetUserIdToRestoreLaunchStateOnNextLogin(kUserA);
  EXPECT_TRUE(platform_.defaults()->Get(BrowserController::kLaunchStateKey).has_value());
  EXPECT_EQ(program_->delegate()->user_id_to_restore_launch_state_on_next_login(),
            std::optional<std::string>(kUserA));

  platform::UserNotification notification;
  notification.title = "New message";
  accounts->ShowNotification(notification, "thrAEthread1", 0, std::nullopt);
  platform_.RunUntilIdle();
  const auto& delivered = application_.notification_center()->delivered();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].title, "New message");
}

// An engine that signs one of several accounts out says whether its store
// stays (an expired session) or goes (a refused one).
TEST_F(ProgramServicesTest, SigningOneAccountOutKeepsOrWipesItsStore) {
  constexpr char kUserC[] = "ghiAEuser03";
  struct Case {
    const char* user_id;
    AccountsDelegate::Database database;
    bool store_stays;
  };
  const Case kCases[] = {
      {kUserB, AccountsDelegate::Database::kKeep, true},
      {kUserC, AccountsDelegate::Database::kWipe, false},
  };
  // The delegate runs the accounts itself, each store downloaded once.
  Application::set_instance(nullptr);
  container_.reset();
  ASSERT_TRUE(RunUntil([] { return Syncer::EnginesAlive() == 0; }));
  ApplicationDelegate* delegate = program_->delegate();
  delegate->set_account_host(TestHost());
  delegate->StartApplicationWithMultiAccount(
      MultiAccount("", {{kUserA, MakeAccount(kUserA)},
                        {kUserB, MakeAccount(kUserB)},
                        {kUserC, MakeAccount(kUserC)}}),
      false, true);
  ASSERT_TRUE(RunUntil([&] { return delegate->login_controller() == nullptr; }));
  int alive = Syncer::EnginesAlive();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.user_id);
    ASSERT_TRUE(std::filesystem::exists(StorePath(c.user_id)));
    views().accounts->LogoutForUser(c.user_id, c.database);
    EXPECT_EQ(delegate->application()->SyncerForUserId(c.user_id), nullptr);
    --alive;
    ASSERT_TRUE(RunUntil([&] { return Syncer::EnginesAlive() == alive; }));
    platform_.Settle();
    EXPECT_EQ(std::filesystem::exists(StorePath(c.user_id)), c.store_stays);
  }
  BrowserController::ReleaseAll();
  platform_.RunUntilIdle();
  delegate->ReleaseApplication();
  ASSERT_TRUE(RunUntil([] { return Syncer::EnginesAlive() == 0; }));
}

// Printing and exporting need the user's engine owner; without one the page
// hears failure at once rather than waiting forever.
TEST_F(ProgramServicesTest, FileActionsFailWithoutAnEngineOwner) {
  struct Case {
    const char* name;
    bool export_file;
    bool container;
    const char* user_id;
  };
  const Case kCases[] = {
      {"print, user not signed in", false, true, "ghiAEuser03"},
      {"export, user not signed in", true, true, "ghiAEuser03"},
      {"print, no container", false, false, kUserA},
      {"export, no container", true, false, kUserA},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Application::set_instance(c.container ? container_.get() : nullptr);
    DocumentConversion document;
    document.document_id = "docAEdoc0001";
    int calls = 0;
    bool success = true;
    auto done = [&](bool ok) {
      ++calls;
      success = ok;
    };
    if (c.export_file) {
      views().file_actions->ExportToFile(c.user_id, document, nullptr, done);
    } else {
      views().file_actions->PrintDocument(c.user_id, document, nullptr, done);
    }
    platform_.RunUntilIdle();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(success);
  }
  Application::set_instance(container_.get());
}

// The page names the running set once; the id is kept by the container and
// saved, and a later, different id does not replace it.
TEST_F(ProgramServicesTest, MultiAccountIdNamesTheRunningSetOnce) {
  views().account_actions->SetMultiAccountId("setAE000001");
  views().account_actions->SetMultiAccountId("setAE000002");
  EXPECT_EQ(Application::instance()->multi_account().multi_account_id(), "setAE000001");
  const std::optional<MultiAccount> stored = MultiAccount::LoadFromDisk();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->multi_account_id(), "setAE000001");

  // With nothing running there is nothing to name.
  Application::set_instance(nullptr);
  views().account_actions->SetMultiAccountId("setAE000003");
  Application::set_instance(container_.get());
  EXPECT_EQ(MultiAccount::LoadFromDisk()->multi_account_id(), "setAE000001");
}

// Requests whose target is missing are dropped, never half done.
TEST_F(ProgramServicesTest, RequestsWithoutTheirTargetAreDropped) {
  ASSERT_EQ(DownloadManager::instance(), nullptr);
  views().downloads->DownloadBlob("hash", "thrAEthread1", std::nullopt, std::nullopt, kUserA);
  views().delegate->DownloadExternalFile("https://example.test/file.bin");

  // No sign-in window is open: the returning browser sign-in opens none.
  const std::optional<platform::Url> login = platform::Url::Parse("drux-login://done?x=1");
  ASSERT_TRUE(login.has_value());
  program_->delegate()->ApplicationOpenUrls({login->spec()});
  platform_.RunUntilIdle();
  EXPECT_EQ(program_->delegate()->login_controller(), nullptr);
  EXPECT_EQ(BrowserController::InstanceForUserId(kUserA), nullptr);
}

// Rebuild Indexes through the program's restarter: every window closes, the
// stored accounts start again on their rebuilt stores, and one new window
// opens for them.
TEST_F(ProgramServicesTest, RebuildIndexesRestartsTheStoredAccountsWithOneWindow) {
  Application::set_instance(nullptr);
  container_.reset();
  ASSERT_TRUE(RunUntil([] { return Syncer::EnginesAlive() == 0; }));
  ApplicationDelegate* delegate = program_->delegate();
  delegate->set_account_host(TestHost());
  const MultiAccount stored("", {{kUserA, MakeAccount(kUserA)}});
  ASSERT_TRUE(stored.SaveToDisk());
  delegate->StartApplicationWithMultiAccount(stored, false, true);
  ASSERT_TRUE(RunUntil([&] { return delegate->login_controller() == nullptr; }));
  platform_.RunUntilIdle();
  BrowserController::ReleaseAll();
  OpenShown(kUserA);
  OpenShown(kUserA);
  const size_t alerts = desktop_.alerts().size();

  delegate->PerformAction("rebuildIndexes", nullptr);
  for (platform::Window* window : application_.windows()) EXPECT_FALSE(window->is_visible());
  // With time passing: the restart polls for the released stores.
  ASSERT_TRUE(RunUntil([&] {
    platform_.AdvanceBy(0.02);
    return delegate->application() && delegate->application()->updating() &&
           BrowserController::WindowCount() == 1;
  }));
  EXPECT_NE(delegate->application()->SyncerForUserId(kUserA), nullptr);
  EXPECT_EQ(desktop_.alerts().size(), alerts);
  BrowserController::ReleaseAll();
  platform_.RunUntilIdle();
  delegate->ReleaseApplication();
  ASSERT_TRUE(RunUntil([] { return Syncer::EnginesAlive() == 0; }));
}

// The download manager's notices go through the delegate's notifications
// manager to the application's center.
TEST_F(ProgramServicesTest, DownloadNoticesReachTheNotificationCenter) {
  platform::UserNotification notice;
  notice.title = "Attachment Downloaded";
  program_->download_notifier()->ShowDownloadNotification(notice, "thrAEthread1",
                                                           DownloadManager::kNotificationSeconds);
  platform_.RunUntilIdle();
  const auto& delivered = application_.notification_center()->delivered();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].title, "Attachment Downloaded");
}

}  // namespace DRUX_UNITY_ID
}  // namespace
