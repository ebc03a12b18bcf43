#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/mac/Desktop/Application/application_delegate.h"
#include "desktop/mac/Desktop/Browser/browser_controller.h"
#include "desktop/mac/Desktop/Browser/launch_state.h"
#include "desktop/mac/Desktop/Browser/testing/browser_fixture.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/multi_account.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "gtest/gtest.h"
#include "platform/modal.h"
#include "platform/operation_queue.h"
#include "platform/defaults.h"
#include "platform/event.h"
#include "platform/platform.h"

namespace {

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

TEST_F(ApplicationDelegateLaunchTest, ReopenWithoutAccountsShowsTheSignIn) {
  Application::set_instance(nullptr);
  EXPECT_FALSE(delegate_->ApplicationShouldHandleReopen(false));
  EXPECT_NE(delegate_->login_controller(), nullptr);
  EXPECT_EQ(BrowserController::WindowCount(), 0u);
  delegate_->ReleaseApplication();
  Application::set_instance(container_.get());
}

// Quitting, by the menu or a signal, keeps the window layout.
TEST_F(ApplicationDelegateLaunchTest, QuitSavesTheLaunchState) {
  defaults()->Remove(BrowserController::kLaunchStateKey);
  delegate_->NewWindowWithUserId(kUserA);
  platform_.RunUntilIdle();
  application_.Terminate();
  EXPECT_TRUE(defaults()->Get(BrowserController::kLaunchStateKey).has_value());
}

// Starting with no stored account shows the sign-in window.
class ApplicationDelegateStartTest : public ApplicationDelegateLaunchTest {};

TEST_F(ApplicationDelegateStartTest, NoStoredAccountShowsTheSignIn) {
  delegate_->StartApplicationWithMultiAccount(std::nullopt, false, true);
  EXPECT_NE(delegate_->login_controller(), nullptr);
  EXPECT_EQ(delegate_->application(), nullptr);
}

}  // namespace
