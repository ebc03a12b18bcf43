// Signing in and out through the application delegate, with real accounts
// against the fake sync service: the sign-in window's page hands an account
// over, the first download runs, other sets replace the signed-in one, and
// sign-out tears everything down in its order.

#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cocoa/Core/deployment.h"
#include "cocoa/Core/url_coding.h"
#include "desktop/mac/Desktop/Application/account_restarter.h"
#include "desktop/mac/Desktop/Application/application_delegate.h"
#include "desktop/mac/Desktop/Application/cache_directory.h"
#include "desktop/mac/Desktop/Application/sign_out.h"
#include "desktop/mac/Desktop/Browser/browser_controller_restore_state.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/multi_account.h"
#include "desktop/mac/Desktop/Core/persistent_settings.h"
#include "desktop/mac/Desktop/PageWindows/page_windows.h"
#include "desktop/mac/Desktop/WebView/testing/content_view_fixture.h"
#include <nlohmann/json.hpp>

#include "bridge.pb.h"
#include "gtest/gtest.h"
#include "platform/fake/fake_web_view.h"
#include "platform/modal.h"
#include "platform/window.h"
#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/base/base64.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/store/database.h"

namespace {
namespace DRUX_UNITY_ID {

using syncer::LogLevel;

class RecordingSteps : public SignOutSteps {
 public:
  explicit RecordingSteps(bool has_accounts) : has_accounts_(has_accounts) {}
  void WipeSpotlight() override { steps.push_back("spotlight"); }
  void StopUpdating() override { steps.push_back("updating"); }
  void StopQueues() override { steps.push_back("queues"); }
  void CloseWindowsExceptLogin() override { steps.push_back("windows"); }
  bool HasStoredAccounts() const override { return has_accounts_; }
  void MarkStoresForWipe() override { steps.push_back("wipe"); }
  void ClearHostStore() override { steps.push_back("host"); }
  void ClearAccountStore() override { steps.push_back("accounts"); }
  void ClearCacheDirectory() override { steps.push_back("caches"); }
  void ReleaseContainer() override { steps.push_back("release"); }
  void ClearCookies() override { steps.push_back("cookies"); }

  std::vector<std::string> steps;

 private:
  const bool has_accounts_;
};

TEST(SignOutTest, TearDownRunsInItsOrder) {
  const struct {
    bool cookies;
    bool database;
    bool has_accounts;
    std::vector<std::string> steps;
  } cases[] = {
      {true, true, true,
       {"spotlight", "updating", "queues", "windows", "wipe", "host", "accounts", "caches",
        "release", "cookies"}},
      {false, true, true,
       {"spotlight", "updating", "queues", "windows", "wipe", "host", "accounts", "caches",
        "release"}},
      {false, false, true,
       {"spotlight", "updating", "queues", "windows", "host", "accounts", "caches", "release"}},
      {true, true, false,
       {"spotlight", "updating", "queues", "windows", "host", "accounts", "caches", "release",
        "cookies"}},
  };
  for (const auto& c : cases) {
    RecordingSteps steps(c.has_accounts);
    RunSignOutTearDown(&steps, c.cookies, c.database);
    EXPECT_EQ(steps.steps, c.steps) << c.cookies << c.database << c.has_accounts;
  }
}

TEST(CacheDirectoryTest, TargetsStayInsideTheUsersFolder) {
  syncer::testing::ScopedLogCapture log;
  const struct {
    const char* folder;
    const char* id;
    bool allowed;
  } cases[] = {
      {"/home/u/.cache", "org.drux.Drux", true},
      {"/home/u/.cache", "", false},
      {"/home/u/.cache", "..", false},
      {"/home/u/.cache", ".", false},
      {"/home/u/.cache", "a/b", false},
      {"/", "org.drux.Drux", false},
      {"", "org.drux.Drux", false},
      {"/home", "org.drux.Drux", false},
      {"home/u/.cache", "org.drux.Drux", false},
      {"/home/u/../.cache", "org.drux.Drux", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CacheDirectory::GuardedTarget(c.folder, c.id).has_value(), c.allowed)
        << c.folder << " " << c.id;
  }
}

TEST(CacheDirectoryTest, ClearingSparesReportsAndRuntimeAndFollowsNoLink) {
  platform::FakePlatform platform;
  syncer::testing::ScopedLogCapture log;
  const std::string caches = platform.folders().caches;
  const std::string outside = platform.root() + "/outside";
  std::filesystem::create_directories(outside);
  std::ofstream(outside + "/keep.txt") << "mine";
  std::filesystem::create_directories(caches + "/UAAAAAAAAAA/files");
  std::ofstream(caches + "/UAAAAAAAAAA/files/blob") << "x";
  std::filesystem::create_directories(caches + "/crash_reports");
  std::filesystem::create_directories(caches + "/runtime");
  std::ofstream(caches + "/loose") << "x";
  std::filesystem::create_directory_symlink(outside, caches + "/link");

  EXPECT_EQ(CacheDirectory::ClearCacheDirectory(), 5u);
  EXPECT_TRUE(log.Contains(LogLevel::INFO, "Removed 5 files"));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(caches)) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"crash_reports", "runtime"}));
  EXPECT_TRUE(std::filesystem::exists(outside + "/keep.txt"));

  // A folder that is not the identifier's is never emptied.
  EXPECT_FALSE(CacheDirectory::ClearFolder(outside, "org.drux.Drux", {}));
  EXPECT_FALSE(CacheDirectory::ClearFolder(caches, "", {}));
  EXPECT_TRUE(std::filesystem::exists(outside + "/keep.txt"));
}

class RecordingNotifications : public SignOutNotifications {
 public:
  void UpdateDockBadge() override { calls.push_back("badge"); }
  void ClearAllNotifications() override { calls.push_back("clear all"); }
  void ClearNotificationsForUserId(const std::string& user_id) override {
    calls.push_back("clear " + user_id);
  }
  std::vector<std::string> calls;
};

class SignInTest : public content_view_testing::ContentViewFixture {
 protected:
  void SetUp() override {
    ContentViewFixture::SetUp();
    development_ = Deployment::Current();
    development_.development_build = true;
    BrowserController::Services window_services;
    window_services.content_views = content_views_.get();
    delegate_ = std::make_unique<ApplicationDelegate>(window_services);
    // No Spotlight: its recording indexers hold their owners until run.
    delegate_->set_account_services({&accounts_, content_views_->windows(), nullptr});
    LoginController::Options options;
    options.deployment = &development_;
    delegate_->set_login_options(options);
    delegate_->set_sign_out_notifications(&notifications_);
    application_.SetDelegate(delegate_.get());
    application_.FinishLaunching();
    // Start-up has taken its launch items unless a test says otherwise.
    delegate_->TakeLaunchItemsForStartupWindows();
  }

  void TearDown() override {
    application_.SetDelegate(nullptr);
    BrowserController::ReleaseAll();
    delegate_.reset();
    platform_.RunUntilIdle();
    ContentViewFixture::TearDown();
    // An engine left running would reach this test's platform after it is
    // gone.
    EXPECT_EQ(Syncer::EnginesAlive(), 0);
  }

  // The completion the page navigates to for `user_id`, naming the fake
  // service's host.
  std::string Completion(const std::string& user_id, const std::string& multi_account_id = "",
                         bool private_cluster = false) {
    syncer::Host host = TestHost().host();
    host.set_any_private_cluster(private_cluster);
    std::string bytes = host.SerializeAsString();
    syncer::modp_b64_encode(&bytes);
    std::string url = "https://" + Deployment::Current().main_edition.domain +
                      "/account/desktop-login/complete?user_id=" + user_id +
                      "&oauth_token=" + kToken +
                      "&desktop_folder_id=desktopFold&websocket_url=&notify_websocket_url=" +
                      "&host=" + URLCoding::URLEncode(bytes);
    if (!multi_account_id.empty()) url += "&multi_account_id=" + multi_account_id;
    return url;
  }

  void SignInThroughPage(const std::string& user_id, const std::string& multi_account_id = "",
                         bool private_cluster = false) {
    if (!delegate_->login_controller()) delegate_->ShowLogin();
    auto* view = static_cast<platform::FakeWebView*>(delegate_->login_controller()->web_view());
    // The sign-in page the window loaded hands the account over.
    platform::NavigationAction action;
    action.request.url = Completion(user_id, multi_account_id, private_cluster);
    action.source_frame = platform::FrameFacts::Of({true, view->loads().back().url});
    ASSERT_EQ(view->SimulateNavigationAction(action), platform::NavigationPolicy::kCancel);
    platform_.RunUntilIdle();
  }

  // The stored host's API, as stored (reading it back checks it by the
  // build's rules, which refuse the fake service's plain http).
  std::string StoredHostApi() {
    const auto stored = PersistentSettings("Host").data();
    const auto it = stored.find("host");
    if (it == stored.end() || !it->is_binary()) return "";
    const auto& bytes = it->get_binary();
    syncer::Host message;
    if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return "";
    return message.api_base_url();
  }

  // With time passing: a start after a sign-out polls for the released
  // stores.
  bool RunUntilTimed(const std::function<bool()>& done) {
    return RunUntil([&] {
      platform_.AdvanceBy(0.02);
      return done();
    });
  }

  // Signs `user_id` in with its first download done.
  void SignInWithData(const std::string& user_id, const std::string& multi_account_id = "") {
    SignInThroughPage(user_id, multi_account_id);
    ASSERT_TRUE(RunUntilTimed([&] { return delegate_->login_controller() == nullptr; }))
        << user_id;
  }

  size_t VisibleWindowsOf(const std::string& user_id) {
    size_t count = 0;
    for (platform::Window* window : application_.windows()) {
      BrowserController* controller = BrowserController::ForWindow(window);
      count += controller && window->is_visible() && controller->user_id() == user_id;
    }
    return count;
  }

  static constexpr char kUserC[] = "ghiAEuser03";

  Deployment development_;
  std::unique_ptr<ApplicationDelegate> delegate_;
  RecordingNotifications notifications_;
  syncer::testing::ScopedLogCapture log_;
};

TEST_F(SignInTest, FirstSignInThroughThePageEndsWithARunningAccount) {
  delegate_->ShowLogin();
  LoginController* login = delegate_->login_controller();
  ASSERT_NE(login, nullptr);
  SignInThroughPage(kUserA);
  // The first download runs while the window waits, closing refused.
  ASSERT_NE(delegate_->application(), nullptr);
  if (delegate_->login_controller()) {
    EXPECT_TRUE(login->loading());
    EXPECT_TRUE(login->window_buttons_hidden());
    EXPECT_TRUE(login->window()->overlay().has_value());
  }
  ASSERT_TRUE(RunUntil([&] { return delegate_->login_controller() == nullptr; }));
  Application* container = delegate_->application();
  EXPECT_TRUE(container->updating());
  EXPECT_EQ(container->default_user_id(), kUserA);
  ASSERT_NE(container->SyncerForUserId(kUserA), nullptr);
  EXPECT_FALSE(container->SyncerForUserId(kUserA)->empty());
  EXPECT_EQ(BrowserController::WindowCount(), 1u);
  const std::optional<MultiAccount> stored = MultiAccount::LoadFromDisk();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->multi_account_id(), "");
  EXPECT_EQ(stored->accounts()->count(kUserA), 1u);
  EXPECT_EQ(container->host().api_base_url(), service_.base_url());
  EXPECT_FALSE(log_.ContainsAnywhere(kToken));
}

TEST_F(SignInTest, SetsJoinOrReplaceAndTheNewHostSurvives) {
  SignInWithData(kUserA, "set-1");
  Application* first = delegate_->application();
  // The same set: joined, nothing signed out.
  SignInWithData(kUserB, "set-1");
  EXPECT_EQ(delegate_->application(), first);
  EXPECT_EQ(first->default_user_id(), kUserB);
  EXPECT_TRUE(first->multi_account().AccountForUserId(kUserB));
  EXPECT_EQ(MultiAccount::LoadFromDisk()->accounts()->size(), 2u);

  // Another set: both are signed out and their stores wiped; the host the
  // sign-in named is the stored one afterwards.
  const std::string store_a = StorePath(kUserA);
  SignInWithData(kUserC, "set-2");
  ASSERT_NE(delegate_->application(), nullptr);
  EXPECT_EQ(delegate_->application()->SyncerForUserId(kUserA), nullptr);
  EXPECT_TRUE(RunUntil([&] { return !std::filesystem::exists(store_a); }));
  EXPECT_EQ(MultiAccount::LoadFromDisk()->multi_account_id(), "set-2");
  EXPECT_EQ(MultiAccount::LoadFromDisk()->accounts()->size(), 1u);
  EXPECT_EQ(StoredHostApi(), service_.base_url());
  EXPECT_EQ(delegate_->application()->host().api_base_url(), service_.base_url());
}

TEST_F(SignInTest, RestoredLaunchStateAndClosingTheWindow) {
  SignInWithData(kUserA);
  delegate_->set_user_id_to_restore_launch_state_on_next_login(std::string(kUserB));
  // Another account signing in leaves the saved layout for later.
  SignInThroughPage(kUserC, "");
  ASSERT_TRUE(RunUntilTimed([&] { return delegate_->login_controller() == nullptr; }));
  EXPECT_EQ(delegate_->user_id_to_restore_launch_state_on_next_login(), std::string(kUserB));

  // Closing the sign-in window with an account signed in only forgets it.
  delegate_->ShowLogin();
  delegate_->login_controller()->Close();
  platform_.RunUntilIdle();
  EXPECT_EQ(delegate_->login_controller(), nullptr);
  EXPECT_NE(delegate_->application(), nullptr);
}

TEST_F(SignInTest, TheSavedLayoutComesBackForItsUser) {
  SignInWithData(kUserA);
  // The servers ended the session; the store stays, the layout was saved.
  delegate_->ApplicationShouldSignOutAndWipeDatabase(false);
  platform_.Settle();
  ASSERT_TRUE(std::filesystem::exists(StorePath(kUserA)));
  BrowserControllerRestoreState first;
  first.user_id = kUserA;
  first.object_id = syncer::ID::RandomId(proto::id::THREAD, "");
  BrowserControllerRestoreState second = first;
  second.object_id = syncer::ID::RandomId(proto::id::THREAD, "");
  platform_.defaults()->SetString(BrowserController::kLaunchStateKey,
                                  BrowserControllerRestoreState::Archive({first, second}));
  BrowserController::ReleaseAll();
  platform_.RunUntilIdle();
  ASSERT_EQ(BrowserController::WindowCount(), 0u);

  delegate_->set_user_id_to_restore_launch_state_on_next_login(std::string(kUserA));
  SignInThroughPage(kUserA);
  ASSERT_TRUE(RunUntilTimed([&] { return delegate_->login_controller() == nullptr; }));
  EXPECT_FALSE(delegate_->user_id_to_restore_launch_state_on_next_login());
  // Both saved windows in place of one new window, the layout used up.
  EXPECT_EQ(BrowserController::WindowCount(), 2u);
  EXPECT_FALSE(platform_.defaults()->GetString(BrowserController::kLaunchStateKey));
  EXPECT_TRUE(delegate_->application()->updating());
  EXPECT_EQ(desktop_.fake_crash_reporter()->user_id(), kUserA);
}

TEST_F(SignInTest, PrivateClusterFailureOffersTryAgain) {
  service_.FailNext(syncer::testing::FakeSyncService::Endpoint::kZeroUpdate, 1000);
  service_.FailNext(syncer::testing::FakeSyncService::Endpoint::kUpdate, 1000);
  service_.FailNext(syncer::testing::FakeSyncService::Endpoint::kZeroPartial, 1000);
  service_.FailNext(syncer::testing::FakeSyncService::Endpoint::kPartial, 1000);
  delegate_->ShowLogin();
  SignInThroughPage(kUserA, "", /*private_cluster=*/true);
  ASSERT_TRUE(RunUntil([&] {
    return !desktop_.alerts().empty() && desktop_.alerts().back().open;
  }));
  const auto& alert = desktop_.alerts().back();
  EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Try Again", "Sign Out", "Close"}));
  EXPECT_NE(alert.informative_text.find("VPN"), std::string::npos);
  EXPECT_EQ(alert.sheet_window, delegate_->login_controller()->window()->window_number());

  // "Try Again" runs the download again in the same window.
  LoginController* login = delegate_->login_controller();
  service_.FailNext(syncer::testing::FakeSyncService::Endpoint::kZeroUpdate, 0);
  service_.FailNext(syncer::testing::FakeSyncService::Endpoint::kUpdate, 0);
  service_.FailNext(syncer::testing::FakeSyncService::Endpoint::kZeroPartial, 0);
  service_.FailNext(syncer::testing::FakeSyncService::Endpoint::kPartial, 0);
  ASSERT_TRUE(desktop_.AnswerAlert(desktop_.alerts().size() - 1, platform::kAlertFirstButtonReturn));
  ASSERT_TRUE(RunUntil([&] { return delegate_->login_controller() == nullptr; }));
  (void)login;
  EXPECT_EQ(BrowserController::WindowCount(), 1u);
}

TEST_F(SignInTest, SignOutOfOneAccountThenOfAll) {
  SignInWithData(kUserA, "set-1");
  SignInWithData(kUserB, "set-1");
  // The store of A holds an edit the servers have not taken.
  service_.FailNext(syncer::testing::FakeSyncService::Endpoint::kSavePayloads, 1000);
  syncer::Folder folder;
  folder.set_id(syncer::ID::RandomId(proto::id::FOLDER, ""));
  folder.set_title("Plans");
  folder.add_dirty(syncer::Folder::kTitleFieldNumber);
  syncer::Changes changes(syncer::Changes::Source::CLIENT);
  ASSERT_TRUE(delegate_->application()->SyncerForUserId(kUserA)->database()->WriteLocalChanges(
      {&folder}, &changes));

  // One account: the default passes to the other, whose window stays.
  delegate_->LogoutForUser(kUserB);
  EXPECT_EQ(delegate_->application()->SyncerForUserId(kUserB), nullptr);
  EXPECT_EQ(delegate_->application()->default_user_id(), kUserA);
  EXPECT_GE(BrowserController::WindowCount(), 1u);
  EXPECT_EQ(notifications_.calls,
            (std::vector<std::string>{"badge", std::string("clear ") + kUserB}));

  // Everything: the unsaved edit is named in the log, stores and caches go,
  // the sign-in window opens.
  std::filesystem::create_directories(platform_.folders().caches + "/crash_reports");
  std::ofstream(platform_.folders().caches + "/crash_reports/r") << "x";
  platform::Cookie cookie;
  cookie.name = "session";
  cookie.value = "s";
  cookie.domain = Deployment::Current().main_edition.domain;
  context_.fake_cookie_store()->AddCookie(cookie, [](bool) {});
  delegate_->Logout();
  platform_.RunUntilIdle();
  EXPECT_TRUE(log_.Contains(LogLevel::WARN, std::string("Wiping the store of ") + kUserA +
                                                " with 1 unsaved objects"));
  EXPECT_EQ(delegate_->application(), nullptr);
  EXPECT_NE(delegate_->login_controller(), nullptr);
  EXPECT_FALSE(MultiAccount::LoadFromDisk());
  std::string secret;
  EXPECT_EQ(platform_.secret_store()->Find(PersistentSettings::ServiceName(), "MultiAccount",
                                           &secret),
            platform::SecretResult::kNotFound);
  EXPECT_EQ(platform_.secret_store()->Find(PersistentSettings::ServiceName(), "Host", &secret),
            platform::SecretResult::kNotFound);
  EXPECT_TRUE(std::filesystem::exists(platform_.folders().caches + "/crash_reports/r"));
  EXPECT_TRUE(context_.fake_cookie_store()->cookies().empty());
  // The stores go once the closed windows' pages were heard out.
  ASSERT_TRUE(RunUntil([&] {
    platform_.AdvanceBy(0.02);
    return !std::filesystem::exists(StorePath(kUserA));
  }));
  EXPECT_EQ(notifications_.calls.back(), "clear all");
}

// Signing out of every account closes all windows at once: windows A and B
// of one account, A's page showing a sheet. Closing a window with a started
// page tells the page without turning the main loop, so nothing queued on
// it (the release of A's controller, with its sheet) runs while the closing
// goes on through the windows it listed.
TEST_F(SignInTest, SigningOutOfAllClosesStartedWindowsAndTheirSheets) {
  platform_.AddResource("Web/tools/hybrid-window.html", "<!doctype html><title>hybrid</title>");
  PageWindows::Install(content_views_.get());
  SignInWithData(kUserA);
  ASSERT_EQ(BrowserController::WindowCount(), 1u);
  BrowserController* a = nullptr;
  for (platform::Window* window : application_.windows()) {
    if (BrowserController* controller = BrowserController::ForWindow(window)) a = controller;
  }
  BrowserController* b = delegate_->NewWindow();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  for (BrowserController* controller : {a, b}) {
    ContentView* view = controller->content_view();
    FakeView(view)->SimulateCommit(main_url_);
    ASSERT_TRUE(RunUntil([view] { return view->init_options().has_user_id(); }));
    ReportReady(view);
    ASSERT_TRUE(view->js_initialized());
  }
  proto::bridge::FromJs open;
  open.set_op(proto::bridge::FromJs::HYBRID_WINDOW_OPEN);
  open.set_request_id(1);
  open.mutable_hybrid_window_open()->set_window_id(7);
  open.mutable_hybrid_window_open()->set_type(proto::bridge::FromJs::HybridWindowOpen::MODAL_DIALOG);
  open.mutable_hybrid_window_open()->set_width(300);
  open.mutable_hybrid_window_open()->set_height(200);
  PostFromPage(a->content_view(), open);
  proto::bridge::FromJs show;
  show.set_op(proto::bridge::FromJs::HYBRID_WINDOW_SHOW);
  show.mutable_hybrid_window_show()->set_window_id(7);
  PostFromPage(a->content_view(), show);
  ASSERT_NE(a->window()->attached_sheet(), nullptr);

  delegate_->Logout();
  platform_.RunUntilIdle();
  EXPECT_EQ(BrowserController::WindowCount(), 0u);
  EXPECT_NE(delegate_->login_controller(), nullptr);
  for (platform::Window* window : application_.windows()) {
    EXPECT_TRUE(window == delegate_->login_controller()->window() || !window->is_visible())
        << window->title();
  }
}

TEST_F(SignInTest, ClearUnsyncedEditsAtStartUp) {
  delegate_->set_account_services({&accounts_, content_views_->windows(), &spotlight_});
  const std::string data = Application::Directory();
  const std::string caches = platform_.folders().caches;
  const struct {
    int response;
    bool wipe;
    bool settings_cleared;
  } cases[] = {
      {platform::kAlertFirstButtonReturn, false, false},
      {platform::kAlertSecondButtonReturn, true, false},
      {platform::kAlertThirdButtonReturn, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.response);
    platform_.defaults()->SetBool("enable-debug-ui", true);
    std::filesystem::create_directories(data + "/store");
    // Two accounts' file caches, and what is no file cache.
    std::filesystem::create_directories(caches + "/UAAAAAAAAAA/files");
    std::filesystem::create_directories(caches + "/" + kUserC + "/files");
    std::filesystem::create_directories(caches + "/crash_reports");
    std::filesystem::create_directories(caches + "/runtime");
    std::filesystem::create_directories(caches + "/previews");
    platform::Cookie cookie;
    cookie.name = "elsewhere";
    cookie.domain = "other.test";
    context_.fake_cookie_store()->AddCookie(cookie, [](bool) {});
    spotlight_.log.clear();
    desktop_.ScriptAlertAnswer(c.response);
    EXPECT_EQ(delegate_->PromptToWipeDatabaseOnStartup(), c.wipe);
    platform_.RunUntilIdle();
    EXPECT_EQ(desktop_.alerts().back().buttons,
              (std::vector<std::string>{"Don\u2019t Clear", "Clear Edits",
                                        "Clear Edits and Settings"}));
    EXPECT_EQ(platform_.defaults()->GetBool("enable-debug-ui"), !c.settings_cleared);
    EXPECT_EQ(std::filesystem::exists(data), !c.settings_cleared);
    EXPECT_EQ(std::filesystem::exists(caches + "/UAAAAAAAAAA"), !c.settings_cleared);
    EXPECT_EQ(std::filesystem::exists(caches + "/" + kUserC), !c.settings_cleared);
    EXPECT_EQ(context_.fake_cookie_store()->cookies().empty(), c.settings_cleared);
    EXPECT_EQ(spotlight_.log, c.settings_cleared ? std::vector<std::string>{"wipe all"}
                                                 : std::vector<std::string>{});
    // Never the crash reports, the runtime folder or other caches.
    EXPECT_TRUE(std::filesystem::exists(caches + "/crash_reports"));
    EXPECT_TRUE(std::filesystem::exists(caches + "/runtime"));
    EXPECT_TRUE(std::filesystem::exists(caches + "/previews"));
  }
  EXPECT_TRUE(log_.Contains(LogLevel::INFO, "Wiping local directories and settings"));
}

// The debug menu's clean-up items are the delegate's.
TEST_F(SignInTest, CleanUpItemsOfTheDebugMenuAreAnswered) {
  for (const char* action : {"clearAllWebKitCookies", "clearCacheDirectory", "wipeSpotlight",
                             "wipeDatabaseConfirm", "crash"}) {
    EXPECT_TRUE(delegate_->RespondsToAction(action)) << action;
  }
  for (const char* domain : {"drux.example", "other.test"}) {
    platform::Cookie cookie;
    cookie.name = "c";
    cookie.domain = domain;
    context_.fake_cookie_store()->AddCookie(cookie, [](bool) {});
  }
  delegate_->PerformAction("clearAllWebKitCookies", nullptr);
  platform_.RunUntilIdle();
  EXPECT_TRUE(context_.fake_cookie_store()->cookies().empty());
  // A store that cannot delete says so in the log.
  context_.fake_cookie_store()->set_fail(true);
  delegate_->PerformAction("clearAllWebKitCookies", nullptr);
  platform_.RunUntilIdle();
  EXPECT_TRUE(log_.Contains(LogLevel::ERROR, "Could not delete every cookie"));
}

// A set that replaces the signed-in one may name one of its accounts: that
// account's store opens again once its released engine let go of it.
TEST_F(SignInTest, AnotherSetWithASignedInAccountReopensItsStore) {
  SignInWithData(kUserA, "set-1");
  const size_t alerts = desktop_.alerts().size();
  SignInThroughPage(kUserA, "set-2");
  ASSERT_TRUE(RunUntilTimed([&] { return delegate_->login_controller() == nullptr; }));
  for (size_t i = alerts; i < desktop_.alerts().size(); ++i) {
    EXPECT_NE(desktop_.alerts()[i].message_text, "Service Error");
  }
  ASSERT_NE(delegate_->application(), nullptr);
  ASSERT_NE(delegate_->application()->SyncerForUserId(kUserA), nullptr);
  EXPECT_FALSE(delegate_->application()->SyncerForUserId(kUserA)->empty());
  EXPECT_EQ(delegate_->application()->multi_account().multi_account_id(), "set-2");
  EXPECT_TRUE(delegate_->application()->updating());
}

TEST_F(SignInTest, ClonedAccountsJoinTheirSetOrReplaceIt) {
  // Without a container nothing happens.
  delegate_->AddClonedAccount(MakeAccount(kUserC), "set-1");
  EXPECT_EQ(delegate_->application(), nullptr);

  // The record of A names the set it belongs to.
  syncer::User record;
  record.set_id(kUserA);
  record.set_multi_account_id("set-m");
  service_.Put(record);
  const auto downloads_of_c = [&] {
    const std::string download = std::string("First download for ") + kUserC;
    size_t count = 0;
    for (const std::string& text : log_.Texts(LogLevel::INFO)) count += text == download;
    return count;
  };
  enum class Outcome { kNothing, kJoins, kReplaces };
  const struct {
    const char* signed_in_set;
    const char* clone_set;
    Outcome outcome;
  } cases[] = {
      {"set-1", "", Outcome::kNothing},
      {"set-1", "set-1", Outcome::kJoins},
      // A set taken over from one account takes the id its record names.
      {"", "set-m", Outcome::kJoins},
      {"", "set-x", Outcome::kReplaces},
      {"set-1", "set-2", Outcome::kReplaces},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.signed_in_set) + " " + c.clone_set);
    SignInWithData(kUserA, c.signed_in_set);
    const size_t downloads_before = downloads_of_c();
    delegate_->AddClonedAccount(MakeAccount(kUserC), c.clone_set);
    if (c.outcome == Outcome::kNothing) {
      platform_.Settle();
      EXPECT_EQ(delegate_->application()->SyncerForUserId(kUserC), nullptr);
    } else if (c.outcome == Outcome::kJoins) {
      // Windows show on their page's first render, or after a while.
      ASSERT_TRUE(RunUntil([&] {
        platform_.AdvanceBy(0.5);
        return VisibleWindowsOf(kUserC) > 0;
      }));
      platform_.Settle();
      EXPECT_EQ(VisibleWindowsOf(kUserC), 1u);
      EXPECT_EQ(delegate_->application()->default_user_id(), kUserC);
      ASSERT_NE(delegate_->application()->SyncerForUserId(kUserA), nullptr);
    } else {
      // The start of the new set runs the first download behind the
      // sign-in window, once. (Started from the stored set, it runs on the
      // stored host, which this build does not take from the fake service:
      // the download itself is not awaited here.)
      ASSERT_TRUE(RunUntil([&] { return downloads_of_c() > downloads_before; }));
      platform_.Settle();
      EXPECT_EQ(delegate_->application()->SyncerForUserId(kUserA), nullptr);
      ASSERT_NE(delegate_->application()->SyncerForUserId(kUserC), nullptr);
      ASSERT_NE(delegate_->login_controller(), nullptr);
      EXPECT_TRUE(delegate_->login_controller()->loading());
      EXPECT_EQ(downloads_of_c(), downloads_before + 1);
    }
    if (c.outcome != Outcome::kNothing) {
      Application* container = delegate_->application();
      EXPECT_EQ(container->multi_account().multi_account_id(), c.clone_set);
      const std::optional<MultiAccount> stored = MultiAccount::LoadFromDisk();
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->multi_account_id(), c.clone_set);
      EXPECT_EQ(stored->accounts()->size(), c.outcome == Outcome::kJoins ? 2u : 1u);
    }
    delegate_->Logout();
    platform_.Settle();
  }
}

// Restarts a real delegate, as the program's services do.
class DelegateRestarter : public AccountRestarter {
 public:
  explicit DelegateRestarter(ApplicationDelegate* delegate) : delegate_(delegate) {}
  void CloseAllWindowsIncludingLogin() override { delegate_->CloseAllWindowsIncludingLogin(true); }
  void DatabaseWriteErrorConfirm() override { delegate_->DatabaseWriteErrorConfirm(); }
  void ReleaseApplication() override { delegate_->ReleaseApplication(); }
  void StartApplication(const std::optional<MultiAccount>& multi_account,
                        bool wipe_database) override {
    delegate_->StartApplicationWithMultiAccount(multi_account, wipe_database);
  }

 private:
  ApplicationDelegate* const delegate_;
};

// Restarting opens the stores again: never while a released engine still
// holds one (that would read as another copy of the program running).
TEST_F(SignInTest, WipeDatabaseReopensTheStoresOnceReleased) {
  // The stored set starts on the stored host, as every restart does: the
  // restart opens the very same store.
  MultiAccount set(MakeAccount(kUserA));
  ASSERT_TRUE(set.SaveToDisk());
  delegate_->StartApplicationWithMultiAccount(set, false);
  Application* const running = delegate_->application();
  ASSERT_NE(running, nullptr);
  Syncer* before = running->SyncerForUserId(kUserA);
  ASSERT_NE(before, nullptr);
  // An edit the servers have not taken, which the wipe throws away.
  syncer::Folder folder;
  folder.set_id(syncer::ID::RandomId(proto::id::FOLDER, ""));
  folder.set_title("Plans");
  folder.add_dirty(syncer::Folder::kTitleFieldNumber);
  syncer::Changes changes(syncer::Changes::Source::CLIENT);
  ASSERT_TRUE(before->database()->WriteLocalChanges({&folder}, &changes));

  // "Cancel" changes nothing.
  desktop_.ScriptAlertAnswer(platform::kAlertSecondButtonReturn);
  delegate_->PerformAction("wipeDatabaseConfirm", nullptr);
  const auto& confirm = desktop_.alerts().back();
  EXPECT_EQ(confirm.message_text, "Wipe Database");
  EXPECT_EQ(confirm.informative_text,
            "This will wipe the local database and lose any unsynchronized changes. Are you "
            "sure?");
  EXPECT_EQ(confirm.style, platform::AlertStyle::kWarning);
  EXPECT_EQ(confirm.buttons, (std::vector<std::string>{"Wipe", "Cancel"}));
  EXPECT_EQ(delegate_->application(), running);

  // "Wipe", while a block on the account's queue still holds its engine.
  std::promise<void> release;
  std::shared_future<void> held = release.get_future().share();
  // Running before the wipe: a stopped queue drops blocks not yet begun.
  auto started = std::make_shared<std::promise<void>>();
  std::future<void> block_running = started->get_future();
  before->operation_queue()->AddOperation([held, started] {
    started->set_value();
    held.wait();
  });
  block_running.wait();
  desktop_.ScriptAlertAnswer(platform::kAlertFirstButtonReturn);
  delegate_->PerformAction("wipeDatabaseConfirm", nullptr);
  EXPECT_EQ(delegate_->application(), nullptr);
  for (platform::Window* window : application_.windows()) EXPECT_FALSE(window->is_visible());
  for (int turn = 0; turn < 10; ++turn) {
    platform_.AdvanceBy(0.02);
    platform_.RunUntilIdle();
  }
  EXPECT_EQ(delegate_->application(), nullptr);
  release.set_value();
  ASSERT_TRUE(RunUntilTimed([&] { return delegate_->application() != nullptr; }));
  for (const auto& alert : desktop_.alerts()) EXPECT_NE(alert.message_text, "Critical Error");
  Syncer* syncer = delegate_->application()->SyncerForUserId(kUserA);
  ASSERT_NE(syncer, nullptr);
  syncer::Folder loaded;
  EXPECT_FALSE(syncer->database()->LoadObject(folder.id(), &loaded, false));
  // The wiped store downloads anew behind the sign-in window.
  EXPECT_TRUE(syncer->empty());
  ASSERT_NE(delegate_->login_controller(), nullptr);
  EXPECT_TRUE(delegate_->login_controller()->loading());
}

TEST_F(SignInTest, RebuildIndexesReopensTheStoresOnceReleased) {
  MultiAccount set(MakeAccount(kUserA));
  ASSERT_TRUE(set.SaveToDisk());
  delegate_->StartApplicationWithMultiAccount(set, false);
  ASSERT_NE(delegate_->application()->SyncerForUserId(kUserA), nullptr);
  DelegateRestarter restarter(delegate_.get());
  delegate_->set_account_restarter(&restarter);
  delegate_->PerformAction("rebuildIndexes", nullptr);
  ASSERT_TRUE(RunUntilTimed([&] { return delegate_->application() != nullptr; }));
  platform_.RunUntilIdle();
  for (const auto& alert : desktop_.alerts()) EXPECT_NE(alert.message_text, "Critical Error");
  EXPECT_NE(delegate_->application()->SyncerForUserId(kUserA), nullptr);
  delegate_->set_account_restarter(nullptr);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
