#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/mac/Desktop/Application/application_delegate.h"
#include "desktop/mac/Desktop/Application/debug_menu.h"
#include "desktop/mac/Desktop/Browser/browser_controller.h"
#include "desktop/mac/Desktop/Browser/browser_controller_restore_state.h"
#include "desktop/mac/Desktop/Browser/launch_state.h"
#include "desktop/mac/Desktop/Browser/testing/browser_fixture.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/multi_account.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "gtest/gtest.h"
#include "id.pb.h"
#include "platform/modal.h"
#include "platform/operation_queue.h"
#include "platform/defaults.h"
#include "platform/event.h"
#include "platform/menu.h"
#include "platform/platform.h"
#include "platform/web_context.h"
#include "platform/window.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/testing/log_capture.h"

namespace {
namespace DRUX_UNITY_ID {

class ApplicationDelegateLaunchTest : public browser_testing::BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    delegate_ = std::make_unique<ApplicationDelegate>(services_);
    application_.SetDelegate(delegate_.get());
    LaunchState::CreateNewLaunchState();
  }
  void TearDown() override {
    // The windows' seed loads hold their engine owners: let them end, and
    // their answers run, while the fixture's recorders still live.
    ASSERT_TRUE(platform_.RunUntil([] {
      Application* running = Application::instance();
      for (const char* user_id : {kUserA, kUserB}) {
        Syncer* syncer = running ? running->SyncerForUserId(user_id) : nullptr;
        platform::OperationQueue* queue = syncer ? syncer->operation_queue() : nullptr;
        if (queue && queue->OperationCount() != 0) return false;
      }
      return true;
    }, 30));
    platform_.Settle();
    BrowserController::ReleaseAll();
    application_.SetDelegate(nullptr);
    delegate_.reset();
    BrowserFixture::TearDown();
  }

  platform::Defaults* defaults() { return platform::Platform::Current()->defaults(); }

  std::shared_ptr<LaunchStateItem> Item(const std::string& user_id, const std::string& object_id,
                                        bool focus = false) {
    auto item = std::make_shared<LaunchStateItem>();
    item->user_id = user_id;
    item->set_object_id(object_id);
    item->focus_window = focus;
    return item;
  }

  std::unique_ptr<ApplicationDelegate> delegate_;
};

// Command and Shift count at launch only when the user pressed them: not
// during a silent relaunch, not while the program starts behind others.
TEST_F(ApplicationDelegateLaunchTest, ModifiersCountOnlyWhenTheUserLaunched) {
  struct Case {
    platform::ModifierFlags held;
    bool silent_relaunch;
    bool active;
    bool expected;
  };
  const Case kCases[] = {
      {platform::kCommandModifier, false, true, true},
      {platform::kCommandModifier, true, true, false},
      {platform::kCommandModifier, false, false, false},
      {platform::kShiftModifier, false, true, true},
      {platform::kShiftModifier, true, true, false},
      {0, false, true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.held << " silent " << c.silent_relaunch << " active "
                                    << c.active);
    desktop_.set_modifier_flags(c.held);
    defaults()->SetBool(ApplicationDelegate::kSilentRelaunchKey, c.silent_relaunch);
    application_.PeerDidChangeActive(c.active);
    EXPECT_EQ(ApplicationDelegate::HeldAtLaunch(platform::kCommandModifier) ||
                  ApplicationDelegate::HeldAtLaunch(platform::kShiftModifier),
              c.expected);
  }
}

// The saved windows open with the focused one last (in front); a window of
// an account no longer signed in is skipped and the user is told.
TEST_F(ApplicationDelegateLaunchTest, InitialWindowsOpenTheSavedOnesFocusedLast) {
  std::vector<std::string> opened;
  auto saved = [&](const std::string& user_id, const std::string& object_id, bool focus) {
    std::shared_ptr<LaunchStateItem> item = Item(user_id, object_id, focus);
    item->handler = [&opened, user_id](platform::Window*) { opened.push_back(user_id); };
    LaunchState::AddPendingItem(item);
  };
  saved(kUserA, "thrAEthread1", /*focus=*/true);
  saved(kUserB, "thrAEthread2", false);
  saved("ghiAEuser03", "thrAEthread3", false);
  application_.PeerDidChangeActive(false);
  desktop_.ScriptAlertAnswer(platform::kAlertFirstButtonReturn);
  delegate_->CreateInitialWindows(true);
  platform_.RunUntilIdle();

  EXPECT_EQ(BrowserController::WindowCount(), 2u);
  EXPECT_EQ(opened, (std::vector<std::string>{kUserB, kUserA}));
  ASSERT_EQ(desktop_.alerts().size(), 1u);
  EXPECT_EQ(desktop_.alerts()[0].message_text, "Account Error");
  // Not a silent relaunch: the program comes forward.
  EXPECT_TRUE(application_.is_active());
}

// A saved window with tabs A, B, C opens A, then adds C and B beside it, so
// that the tabs read A, B, C again.
TEST_F(ApplicationDelegateLaunchTest, InitialWindowsRestoreTabsInTheirSavedOrder) {
  const std::vector<std::string> tabs = {"thrAEthread1", "thrAEthread2", "thrAEthread3"};
  std::shared_ptr<LaunchStateItem> item = Item(kUserA, "thrAEthread9");
  item->tab_object_ids = tabs;
  LaunchState::AddPendingItem(item);
  delegate_->CreateInitialWindows(true);
  BrowserController* front = BrowserController::InstanceForUserId(kUserA);
  ASSERT_NE(front, nullptr);
  const std::vector<platform::Window*> group = front->window()->tabbed_windows();
  ASSERT_EQ(group.size(), tabs.size());
  ASSERT_TRUE(RunUntil([&] {
    for (platform::Window* window : group) {
      if (!BrowserController::ForWindow(window)->content_view()->init_options().has_user_id()) {
        return false;
      }
    }
    return true;
  }));
  std::vector<std::string> shown;
  for (platform::Window* window : group) {
    shown.push_back(
        BrowserController::ForWindow(window)->content_view()->init_options().initial_object_id());
  }
  EXPECT_EQ(shown, tabs);
}

TEST_F(ApplicationDelegateLaunchTest, InitialWindowsFallBackToOneNewWindow) {
  struct Case {
    const char* name;
    bool saved_item;
    bool use_launch_state;
    platform::ModifierFlags held;
  };
  const Case kCases[] = {
      {"nothing saved", false, true, 0},
      {"saved but not asked for", true, false, 0},
      {"shift held", true, true, platform::kShiftModifier},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BrowserController::ReleaseAll();
    platform_.RunUntilIdle();
    LaunchState::CreateNewLaunchState();
    if (c.saved_item) {
      LaunchState::AddPendingItem(Item(kUserA, "thrAEthread1"));
      LaunchState::AddPendingItem(Item(kUserB, "thrAEthread2"));
    }
    desktop_.set_modifier_flags(c.held);
    const size_t before = BrowserController::WindowCount();
    delegate_->CreateInitialWindows(c.use_launch_state);
    platform_.RunUntilIdle();
    EXPECT_EQ(BrowserController::WindowCount(), before + 1);
  }
}

// After a silent relaunch the program is active exactly when it was before,
// and the keys are gone.
TEST_F(ApplicationDelegateLaunchTest, SilentRelaunchRestoresActivation) {
  struct Case {
    bool was_active;
    bool active_now;
  };
  const Case kCases[] = {{true, false}, {false, true}, {true, true}, {false, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "was " << c.was_active << " now " << c.active_now);
    defaults()->SetBool(ApplicationDelegate::kSilentRelaunchKey, true);
    defaults()->SetBool(ApplicationDelegate::kSilentRelaunchActiveKey, c.was_active);
    application_.PeerDidChangeActive(c.active_now);
    delegate_->CreateInitialWindows(false);
    platform_.RunUntilIdle();
    EXPECT_EQ(application_.is_active(), c.was_active);
    EXPECT_FALSE(desktop_.hidden());
    EXPECT_FALSE(defaults()->Get(ApplicationDelegate::kSilentRelaunchKey).has_value());
    EXPECT_FALSE(defaults()->Get(ApplicationDelegate::kSilentRelaunchActiveKey).has_value());
  }
}

TEST_F(ApplicationDelegateLaunchTest, ReopenOpensAWindowOnlyWhenNoneIsVisible) {
  EXPECT_TRUE(delegate_->ApplicationShouldHandleReopen(true));
  EXPECT_EQ(BrowserController::WindowCount(), 0u);

  // The fixture's container is the running one, with an active user.
  EXPECT_FALSE(delegate_->ApplicationShouldHandleReopen(false));
  platform_.RunUntilIdle();
  EXPECT_EQ(BrowserController::WindowCount(), 1u);
}

// Every start of the accounts follows "enable-debug-ui": the Debug menu and
// the developer extras come with it and go without it, once each.
TEST_F(ApplicationDelegateLaunchTest, EachStartFollowsTheDebugSetting) {
  for (const bool enabled : {true, true, false, false, true}) {
    SCOPED_TRACE(enabled);
    defaults()->SetBool(debug_menu::kEnableDebugUiKey, enabled);
    delegate_->StartApplicationWithMultiAccount(std::nullopt, false, true);
    const platform::Menu* bar = application_.main_menu();
    ASSERT_NE(bar, nullptr);
    size_t debug_menus = 0;
    for (size_t i = 0; i < bar->size(); ++i) debug_menus += bar->item(i)->title() == "Debug";
    EXPECT_EQ(debug_menus, enabled ? 1u : 0u);
    EXPECT_EQ(defaults()->GetBool(debug_menu::kWebKitDeveloperExtrasKey), enabled);
  }
}

// Construction registers what the web views read and switches http(s)
// routing on; a correction setting the user stored is kept.
TEST_F(ApplicationDelegateLaunchTest, ConstructionSetsUpTheWebViews) {
  constexpr char kCorrection[] = "WebAutomaticSpellingCorrectionEnabled";
  struct Case {
    const char* name;
    std::optional<bool> stored_correction;
    bool expected_correction;
  };
  const Case kCases[] = {
      {"first start", std::nullopt, false},
      {"the user turned correction on", true, true},
      {"the user turned it off", false, false},
  };
  platform::HttpRouting* routing = platform::WebContext::Current()->http_routing();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.stored_correction) {
      defaults()->SetBool(kCorrection, *c.stored_correction);
    } else {
      defaults()->Remove(kCorrection);
    }
    routing->SetClaimsHttp(false);
    ApplicationDelegate constructed(services_);
    EXPECT_TRUE(routing->state().claims_http);
    const platform::DefaultsDictionary stored = platform_.defaults_storage()->stored();
    ASSERT_TRUE(stored.count(kCorrection));
    EXPECT_EQ(stored.at(kCorrection), platform::DefaultsValue{c.expected_correction});
    // The others are fallbacks, never stored.
    EXPECT_TRUE(defaults()->GetBool("WebContinuousSpellCheckingEnabled"));
    EXPECT_FALSE(defaults()->GetBool("WebAutomaticDashSubstitutionEnabled"));
    EXPECT_FALSE(defaults()->GetBool("WebAutomaticQuoteSubstitutionEnabled"));
    for (const char* key : {"WebContinuousSpellCheckingEnabled",
                            "WebAutomaticDashSubstitutionEnabled",
                            "WebAutomaticQuoteSubstitutionEnabled"}) {
      EXPECT_FALSE(stored.count(key)) << key;
    }
  }
}

// Every normal way the program ends writes the window layout through the
// defaults' storage (a whole-file replacement on disk); a write the storage
// refuses leaves the layout stored before it whole.
TEST_F(ApplicationDelegateLaunchTest, EveryWayToQuitStoresTheLaunchState) {
  struct Case {
    const char* name;
    std::function<void(platform::Application*)> quit;
    bool storage_refuses;
  };
  const Case kCases[] = {
      {"menu Quit", [](platform::Application* app) { app->SendAction("terminate:", nullptr); },
       false},
      // What SIGTERM and SIGINT call.
      {"signal", [](platform::Application* app) { app->Terminate(); }, false},
      {"session end", [](platform::Application* app) { app->PeerSessionWillEnd(); }, false},
      {"session end, write refused",
       [](platform::Application* app) { app->PeerSessionWillEnd(); }, true},
  };
  platform::FakeDefaultsStorage* storage = platform_.defaults_storage();
  const char* objects[] = {"thrAEthread1", "thrAEthread2", "thrAEthread3", "thrAEthread4"};
  size_t i = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::optional<platform::DefaultsValue> before = [&]() {
      const platform::DefaultsDictionary stored = storage->stored();
      const auto it = stored.find(BrowserController::kLaunchStateKey);
      return it == stored.end() ? std::nullopt : std::optional(it->second);
    }();
    // Each case shows another object, so each layout differs.
    BrowserController::ReleaseAll();
    OpenShown(kUserA, objects[i++]);
    storage->set_fail_writes(c.storage_refuses);
    c.quit(&application_);
    storage->set_fail_writes(false);

    const platform::DefaultsDictionary stored = storage->stored();
    const auto it = stored.find(BrowserController::kLaunchStateKey);
    ASSERT_NE(it, stored.end());
    const std::optional<std::string> in_memory =
        defaults()->GetString(BrowserController::kLaunchStateKey);
    ASSERT_TRUE(in_memory.has_value());
    if (c.storage_refuses) {
      ASSERT_TRUE(before.has_value());
      EXPECT_EQ(it->second, *before);
      EXPECT_NE(it->second, platform::DefaultsValue{*in_memory});
    } else {
      EXPECT_EQ(it->second, platform::DefaultsValue{*in_memory});
      EXPECT_NE(before, std::optional(it->second));
    }
  }
}

// Starting stored accounts, with real stores against the fake service.
class ApplicationDelegateStartTest : public ApplicationDelegateLaunchTest {
 protected:
  static constexpr char kUserC[] = "ghiAEuser03";

  void SetUp() override {
    ApplicationDelegateLaunchTest::SetUp();
    // The fixture's container holds the stores; the delegate starts its own.
    Application::set_instance(nullptr);
    container_.reset();
    ASSERT_TRUE(RunUntil([] { return Syncer::EnginesAlive() == 0; }));
    delegate_->set_account_host(TestHost());
    // No Spotlight: its recording indexers hold their owners until run.
    delegate_->set_account_services({&accounts_, content_views_->windows(), nullptr});
  }

  static MultiAccount SetOf(const std::string& user_id) {
    return MultiAccount("", {{user_id, MakeAccount(user_id)}});
  }

  // Lets the container and its windows go, and waits for the stores to close.
  void StopAccounts() {
    BrowserController::ReleaseAll();
    platform_.RunUntilIdle();
    delegate_->ReleaseApplication();
    ASSERT_TRUE(RunUntil([] { return Syncer::EnginesAlive() == 0; }));
  }

  static std::string NewThreadId() { return syncer::ID::RandomId(proto::id::THREAD, ""); }
  static std::vector<std::string> Sorted(std::vector<std::string> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // The objects the browser windows were started with, sorted, once their
  // seeds are back; "" for a start screen.
  std::vector<std::string> OpenedObjects() {
    std::vector<std::string> objects;
    for (platform::Window* window : application_.windows()) {
      BrowserController* controller = BrowserController::ForWindow(window);
      if (controller == nullptr) continue;
      const ContentView* view = controller->content_view();
      EXPECT_TRUE(RunUntil([view] { return view->init_options().has_user_id(); }));
      objects.push_back(view->init_options().initial_object_id());
    }
    return Sorted(std::move(objects));
  }

  // `user_id`'s store with its first download done, nothing running.
  void Downloaded(const std::string& user_id) {
    delegate_->StartApplicationWithMultiAccount(SetOf(user_id), false, true);
    ASSERT_TRUE(RunUntil([&] { return delegate_->login_controller() == nullptr; }));
    ASSERT_FALSE(delegate_->application()->DefaultSyncer()->empty());
    StopAccounts();
  }
};

// Starting the accounts ends in one of four ways: the sign-in window, the
// critical alert and quit, the first download, or running accounts whose
// first windows open on the next turn (none when Shift was held at launch).
TEST_F(ApplicationDelegateStartTest, StartingTheAccountsEndsInOneOfFourWays) {
  enum class Outcome { kSignIn, kCriticalQuit, kFirstDownload, kRunning };
  struct Case {
    const char* name;
    std::optional<std::string> stored_user;
    Outcome outcome;
    platform::ModifierFlags held = 0;
    bool silent_relaunch = false;
    // Windows open after the next turn.
    size_t windows = 0;
  };
  const Case kCases[] = {
      {"normal start", kUserA, Outcome::kRunning, 0, false, 1},
      {"shift held at launch", kUserA, Outcome::kRunning, platform::kShiftModifier, false, 0},
      // Not the user's launch: the first windows come (Shift makes them one
      // new window).
      {"shift held in a silent relaunch", kUserA, Outcome::kRunning, platform::kShiftModifier,
       true, 1},
      {"store held by another copy", kUserA, Outcome::kCriticalQuit},
      {"store never downloaded", kUserC, Outcome::kFirstDownload},
      {"no stored account", std::nullopt, Outcome::kSignIn},
  };
  Downloaded(kUserA);
  application_.PeerDidChangeActive(true);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    desktop_.set_modifier_flags(c.held);
    defaults()->SetBool(ApplicationDelegate::kSilentRelaunchKey, c.silent_relaunch);
    defaults()->Remove(BrowserController::kLaunchStateKey);
    std::shared_ptr<Syncer> other_copy;
    if (c.outcome == Outcome::kCriticalQuit) {
      other_copy = MakeSyncer(MakeAccount(kUserA), false, false, false);
      ASSERT_NE(other_copy, nullptr);
      desktop_.ScriptAlertAnswer(platform::kAlertFirstButtonReturn);
    }
    const size_t alerts = desktop_.alerts().size();
    syncer::testing::ScopedLogCapture log;

    delegate_->StartApplicationWithMultiAccount(
        c.stored_user ? std::optional(SetOf(*c.stored_user)) : std::nullopt, false, true);

    Application* container = delegate_->application();
    LoginController* login = delegate_->login_controller();
    EXPECT_EQ(container != nullptr, c.outcome != Outcome::kSignIn);
    EXPECT_EQ(login != nullptr,
              c.outcome == Outcome::kSignIn || c.outcome == Outcome::kFirstDownload);
    if (login) {
      EXPECT_EQ(login->loading(), c.outcome == Outcome::kFirstDownload);
    }
    EXPECT_EQ(container && container->updating(), c.outcome == Outcome::kRunning);
    // Nothing opens before the launch step has returned.
    EXPECT_EQ(BrowserController::WindowCount(), 0u);
    EXPECT_EQ(log.Contains(syncer::LogLevel::INFO,
                            "Skipping initial window creation since shift was held down "
                            "during startup"),
              c.outcome == Outcome::kRunning && c.windows == 0);
    if (c.outcome == Outcome::kCriticalQuit) {
      ASSERT_EQ(desktop_.alerts().size(), alerts + 1);
      const platform::FakeDesktop::ShownAlert& alert = desktop_.alerts().back();
      EXPECT_EQ(alert.style, platform::AlertStyle::kCritical);
      EXPECT_EQ(alert.message_text, "Critical Error");
      EXPECT_EQ(alert.informative_text,
                "We could not load your documents because another copy of the Drux app may "
                "be running. Please try quitting any open copies of the Drux app and try "
                "again.");
      EXPECT_EQ(alert.buttons, std::vector<std::string>{"Quit"});
      // Terminated before any window of this run: the layout stays as the
      // start found it (none here).
      EXPECT_FALSE(defaults()->Get(BrowserController::kLaunchStateKey).has_value());
    } else {
      EXPECT_EQ(desktop_.alerts().size(), alerts);
    }

    if (c.outcome == Outcome::kFirstDownload) {
      ASSERT_TRUE(RunUntil([&] { return delegate_->login_controller() == nullptr; }));
      EXPECT_FALSE(delegate_->application()->DefaultSyncer()->empty());
    } else {
      platform_.RunUntilIdle();
      EXPECT_EQ(BrowserController::WindowCount(), c.windows);
    }
    // The other copy goes first: the released engines are waited for.
    other_copy.reset();
    if (c.outcome != Outcome::kSignIn) StopAccounts();
    ASSERT_TRUE(RunUntil([] { return Syncer::EnginesAlive() == 0; }));
  }
}

// A quit at the start's alert (a store another copy holds) keeps the
// windows the last run saved: the next run, with the store free again,
// opens both.
TEST_F(ApplicationDelegateStartTest, AQuitAtTheStartsAlertKeepsTheSavedWindows) {
  Downloaded(kUserA);
  application_.PeerDidChangeActive(true);
  const std::vector<std::string> saved = Sorted({NewThreadId(), NewThreadId()});
  std::vector<BrowserControllerRestoreState> windows(saved.size());
  for (size_t i = 0; i < saved.size(); ++i) {
    windows[i].user_id = kUserA;
    windows[i].object_id = saved[i];
  }
  const std::string layout = BrowserControllerRestoreState::Archive(windows);
  defaults()->SetString(BrowserController::kLaunchStateKey, layout);
  ASSERT_TRUE(SetOf(kUserA).SaveToDisk());

  std::shared_ptr<Syncer> other_copy = MakeSyncer(MakeAccount(kUserA), false, false, false);
  ASSERT_NE(other_copy, nullptr);
  desktop_.ScriptAlertAnswer(platform::kAlertFirstButtonReturn);
  LaunchState::CreateNewLaunchState();
  delegate_->LaunchAccounts();
  ASSERT_EQ(desktop_.alerts().size(), 1u);
  EXPECT_EQ(desktop_.alerts().back().message_text, "Critical Error");
  platform_.RunUntilIdle();
  EXPECT_EQ(BrowserController::WindowCount(), 0u);
  other_copy.reset();
  StopAccounts();

  // The next run reads what reached the disk.
  platform_.ReloadDefaults();
  EXPECT_EQ(defaults()->GetString(BrowserController::kLaunchStateKey), layout);
  LaunchState::CreateNewLaunchState();
  delegate_->LaunchAccounts();
  platform_.RunUntilIdle();
  EXPECT_EQ(OpenedObjects(), saved);
  EXPECT_EQ(desktop_.alerts().size(), 1u);
  StopAccounts();
}

// Quitting while a window closes ends the loop; at the program's end the
// view kept for its page goes after its account's container, with the
// content views, and its engine owner with it.
TEST_F(ApplicationDelegateStartTest, QuittingWhileAWindowClosesEnds) {
  Downloaded(kUserA);
  delegate_->StartApplicationWithMultiAccount(SetOf(kUserA), false, true);
  platform_.RunUntilIdle();
  ASSERT_EQ(BrowserController::WindowCount(), 1u);
  BrowserController* controller = nullptr;
  for (platform::Window* window : application_.windows()) {
    if (BrowserController* found = BrowserController::ForWindow(window)) controller = found;
  }
  ASSERT_NE(controller, nullptr);
  Start(controller->content_view());
  controller->window()->Close();
  platform_.RunUntilIdle();
  ASSERT_EQ(content_views_->closing_views(), 1u);

  application_.Terminate();
  platform_.main_loop()->Run();
  // The program's end, in its order.
  BrowserController::ReleaseAll();
  application_.SetDelegate(nullptr);
  delegate_.reset();
  content_views_.reset();
  EXPECT_TRUE(RunUntil([] { return Syncer::EnginesAlive() == 0; }));
}

// Every way a start ends takes what was handed to it before its first
// windows (a link here) and opens it once its account runs, beside the
// saved windows that road opens; later links open at once.
TEST_F(ApplicationDelegateStartTest, EveryStartOpensWhatWaitedForItsFirstWindows) {
  enum class Road { kLaunch, kSignIn };
  struct Case {
    const char* name;
    Road road;
    std::optional<std::string> stored_user;
    std::string link_user;
    platform::ModifierFlags held;
    // Sorted; "" is an account's start screen.
    std::vector<std::string> opened;
  };
  const std::string link = NewThreadId();
  const std::string saved = NewThreadId();
  const Case kCases[] = {
      {"normal start: the saved window and the link", Road::kLaunch, kUserA, kUserA, 0,
       Sorted({link, saved})},
      {"shift held: the link only", Road::kLaunch, kUserA, kUserA, platform::kShiftModifier,
       {link}},
      {"first download: its window, then the saved one and the link", Road::kLaunch, kUserC,
       kUserC, 0, Sorted({"", link, saved})},
      {"first sign-in: its window, then the link", Road::kSignIn, std::nullopt, kUserA, 0,
       Sorted({"", link})},
  };
  Downloaded(kUserA);
  application_.PeerDidChangeActive(true);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LaunchState::CreateNewLaunchState();
    if (c.stored_user) {
      ASSERT_TRUE(SetOf(*c.stored_user).SaveToDisk());
      BrowserControllerRestoreState window;
      window.user_id = *c.stored_user;
      window.object_id = saved;
      defaults()->SetString(BrowserController::kLaunchStateKey,
                            BrowserControllerRestoreState::Archive({window}));
    } else {
      ASSERT_TRUE(MultiAccount::ClearDiskCache());
      defaults()->Remove(BrowserController::kLaunchStateKey);
    }
    delegate_->ApplicationOpenUrls({"drux://" + link + "?user=" + c.link_user});
    desktop_.set_modifier_flags(c.held);

    delegate_->LaunchAccounts();
    desktop_.set_modifier_flags(0);
    if (c.road == Road::kSignIn) {
      ASSERT_NE(delegate_->login_controller(), nullptr);
      delegate_->LoginControllerReceivedAccount(MakeAccount(c.link_user), std::nullopt,
                                                TestHost());
    }
    ASSERT_TRUE(RunUntil([&] {
      platform_.AdvanceBy(0.02);
      return delegate_->login_controller() == nullptr;
    }));
    EXPECT_EQ(OpenedObjects(), c.opened);
    EXPECT_TRUE(LaunchState::Consumed());
    EXPECT_EQ(desktop_.alerts().size(), 0u);

    // From now on a link opens at once.
    const size_t before = BrowserController::WindowCount();
    delegate_->ApplicationOpenUrls({"drux://" + NewThreadId() + "?user=" + c.link_user});
    platform_.RunUntilIdle();
    EXPECT_EQ(BrowserController::WindowCount(), before + 1);
    StopAccounts();
  }
}

// Command held at launch offers to clear unsynced edits only when the user
// launched the program: not in a silent relaunch, not when it starts behind
// other programs.
TEST_F(ApplicationDelegateStartTest, CommandAtLaunchOffersTheWipeOnlyWhenTheUserLaunched) {
  struct Case {
    const char* name;
    platform::ModifierFlags held;
    bool silent_relaunch;
    bool active;
    bool offered;
  };
  const Case kCases[] = {
      {"command held", platform::kCommandModifier, false, true, true},
      {"command held in a silent relaunch", platform::kCommandModifier, true, true, false},
      {"command held, started in the background", platform::kCommandModifier, false, false,
       false},
      {"nothing held", 0, false, true, false},
  };
  ASSERT_TRUE(MultiAccount::ClearDiskCache());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    desktop_.set_modifier_flags(c.held);
    defaults()->SetBool(ApplicationDelegate::kSilentRelaunchKey, c.silent_relaunch);
    application_.PeerDidChangeActive(c.active);
    if (c.offered) desktop_.ScriptAlertAnswer(platform::kAlertFirstButtonReturn);
    const size_t alerts = desktop_.alerts().size();
    delegate_->LaunchAccounts();
    EXPECT_EQ(desktop_.alerts().size(), alerts + (c.offered ? 1 : 0));
    // Nothing stored: the sign-in window either way.
    EXPECT_NE(delegate_->login_controller(), nullptr);
  }
}

// Reopening without a visible window and without a container starts the
// stored accounts again (their windows from the last windows' user, not the
// saved layout), or shows the sign-in window when none is stored.
TEST_F(ApplicationDelegateStartTest, ReopenWithoutAContainerStartsTheStoredAccounts) {
  struct Case {
    const char* name;
    bool stored;
  };
  const Case kCases[] = {{"accounts stored", true}, {"nothing stored", false}};
  Downloaded(kUserA);
  // The download's start took the launch items; this launch has not yet.
  LaunchState::CreateNewLaunchState();
  application_.PeerDidChangeActive(true);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.stored) {
      ASSERT_TRUE(SetOf(kUserA).SaveToDisk());
    } else {
      ASSERT_TRUE(MultiAccount::ClearDiskCache());
    }
    // A saved layout stays for the next launch.
    LaunchState::AddPendingItem(Item(kUserA, "thrAEthread1"));
    EXPECT_FALSE(delegate_->ApplicationShouldHandleReopen(false));
    platform_.RunUntilIdle();
    EXPECT_EQ(delegate_->application() != nullptr, c.stored);
    EXPECT_EQ(delegate_->login_controller() != nullptr, !c.stored);
    EXPECT_EQ(BrowserController::WindowCount(), c.stored ? 1u : 0u);
    EXPECT_EQ(LaunchState::DefaultUserId(), std::optional<std::string>(kUserA));
    if (c.stored) StopAccounts();
  }
}

// Activation feeds the running accounts' foreground state: leaving the
// program starts the countdown to background mode, coming back stops it or
// brings the accounts back; without a container nothing happens.
TEST_F(ApplicationDelegateStartTest, ActivationMovesTheAccountsBetweenForegroundAndBackground) {
  struct Case {
    const char* name;
    double seconds_away;
    bool background_while_away;
  };
  const Case kCases[] = {
      {"back within the countdown", Application::kBackgroundDelaySeconds / 2, false},
      {"away longer", Application::kBackgroundDelaySeconds, true},
  };
  Downloaded(kUserA);
  application_.PeerDidChangeActive(true);
  delegate_->StartApplicationWithMultiAccount(SetOf(kUserA), false, true);
  platform_.RunUntilIdle();
  OpenShown(kUserA);
  Application* container = delegate_->application();
  ASSERT_TRUE(container->updating());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    application_.PeerDidChangeActive(false);
    EXPECT_TRUE(container->background_timer_pending());
    platform_.AdvanceBy(c.seconds_away);
    EXPECT_EQ(container->background(), c.background_while_away);
    application_.PeerDidChangeActive(true);
    EXPECT_FALSE(container->background_timer_pending());
    EXPECT_FALSE(container->background());
  }
  StopAccounts();
  application_.PeerDidChangeActive(false);
  application_.PeerDidChangeActive(true);
  EXPECT_EQ(delegate_->application(), nullptr);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
