// Activation, reopen and the first windows of a run.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cocoa/Core/file_url.h"
#include "cocoa/Core/localization.h"
#include "desktop/mac/Desktop/Application/application_delegate.h"
#include "desktop/mac/Desktop/Browser/browser_controller.h"
#include "desktop/mac/Desktop/Browser/launch_state.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/multi_account.h"
#include "desktop/mac/Desktop/WebView/content_views.h"
#include "platform/alert.h"
#include "platform/application.h"
#include "platform/crash_reporter.h"
#include "platform/defaults.h"
#include "platform/desktop.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "platform/url.h"
#include "syncer/core/base/log.h"

namespace {

// Content size of the window that shows a first download's progress when no sign-in window is
// open.
constexpr platform::Rect kLoginContentRect{{0, 0}, {900, 620}};

platform::Defaults* Defaults() { return platform::Platform::Current()->defaults(); }

bool ProgramActive() {
  platform::Application* app = platform::Application::SharedIfAny();
  return app && app->is_active();
}

// Tests the keys as they are at the moment of the call. Without an application object nothing
// counts as held.
bool ModifierHeld(platform::ModifierFlags modifier) {
  platform::Application* app = platform::Application::SharedIfAny();
  return app && (app->ModifierFlagsNow() & modifier) != 0;
}

std::string Translate(std::string_view key) { return Localization::instance()->Translate(key); }

// The stores are held by another copy of the program: nothing can run.
void ShowCriticalLoadError() {
  platform::Alert alert;
  alert.style = platform::AlertStyle::kCritical;
  alert.message_text = Translate("Critical Error");
  alert.informative_text = Translate(
      "We could not load your documents because another copy of the Drux app may be running. "
      "Please try quitting any open copies of the Drux app and try again.");
  alert.AddButton(Translate("Quit"));
  // Blocks until the user answers. With a single button the answer carries no choice, so it is not
  // read; the caller does the quitting.
  alert.RunModal();
}

}  // namespace

void ApplicationDelegate::LaunchAccounts() {
  // The prompt comes up only when Command counts as held, and its answer is passed on to the
  // start, which opens the stores.
  const bool wipe = HeldAtLaunch(platform::kCommandModifier) && PromptToWipeDatabaseOnStartup();
  if (window_services_.content_views) {
    window_services_.content_views->warmer()->WarmUpContentWebViewCache();
  }
  // Shift opens none of the saved windows; what this start was handed still
  // opens.
  if (!HeldAtLaunch(platform::kShiftModifier)) BrowserController::RestoreLaunchState();
  StartApplicationWithMultiAccount(MultiAccount::LoadFromDisk(), wipe,
                                   /*consume_launch_state=*/true);
}

// Ends in the sign-in window, a quit, a first download or running accounts, tested in that order.
// With `consume_launch_state` false, as on a reopen, the launch items are left alone and the
// default user comes from the last window.
void ApplicationDelegate::StartApplicationWithMultiAccount(
    const std::optional<MultiAccount>& multi_account, bool wipe_database,
    bool consume_launch_state) {
  if (DebugUiEnabled()) {
    AddDebugMenu();
  } else {
    RemoveDebugMenu();
  }
  if (!multi_account || multi_account->accounts()->empty()) {
    SetApplication(nullptr);
    ShowLogin();
    if (app_updater_) app_updater_->CheckForUpdates(false);
    return;
  }
  platform::Desktop::Current()->crash_reporter()->SetUserId(
      multi_account->CrashReportIdentifier().value_or(""));
  OptionalString default_user;
  if (consume_launch_state) default_user = LaunchState::DefaultUserId();
  if (!default_user) default_user = BrowserController::LastWindowUserId();
  // Lets the old container go before the new one is built. The argument of the next call is
  // constructed before the call itself runs, so without this line both containers would be alive
  // at once.
  SetApplication(nullptr);
  SetApplication(account_host_
                     ? std::make_unique<Application>(*account_host_, *multi_account, default_user,
                                                     wipe_database, account_services_)
                     : std::make_unique<Application>(*multi_account, default_user, wipe_database,
                                                     account_services_));

  if (application_->HasDatabaseLoadErrors()) {
    LOG(ERROR) << "Some account's store could not be opened; quitting";
    ShowCriticalLoadError();
    if (platform::Application* app = platform::Application::SharedIfAny()) app->Terminate();
    // Set by ApplicationWillTerminate. If termination got that far, the metrics and the update
    // check below are skipped.
    if (quitting_) return;
  } else if (Syncer* syncer = application_->DefaultSyncer(); syncer && syncer->empty()) {
    // As a sign-in's first download: the window only shows the progress.
    if (!login_controller_) {
      login_controller_ =
          std::make_unique<LoginController>(kLoginContentRect, nullptr, login_options_);
      login_controller_->window()->MakeKeyAndOrderFront();
    }
    InitialDownload();
  } else {
    StartUpdatingAtLaunch();
    // Read now and captured, because the user may let go of Shift before the posted task runs.
    const bool skip_windows = HeldAtLaunch(platform::kShiftModifier);
    if (skip_windows) {
      LOG(INFO) << "Skipping initial window creation since shift was held down during startup";
    }
    // Posted so that no window opens until this launch step has returned. The weak pointer covers
    // a delegate destroyed in between.
    platform::Platform::Current()->main_loop()->Post(
        [weak = weak_factory_.GetWeakPtr(), consume_launch_state, skip_windows] {
          ApplicationDelegate* delegate = weak.get();
          if (delegate == nullptr) return;
          if (!skip_windows) {
            delegate->CreateInitialWindows(consume_launch_state);
          } else if (consume_launch_state) {
            // Shift drops the saved windows, but items handed to this start still have to be
            // opened.
            delegate->OpenPendingLaunchItems();
          }
        });
    UpdateAccountDerivedState(application_->multi_account());
    RecordMetricsAfterCrash();
    return;
  }
  RecordMetricsAfterCrash();
  if (app_updater_) app_updater_->CheckForUpdates(false);
}

// The background mode a silent relaunch remembered, once.
void ApplicationDelegate::StartUpdatingAtLaunch() {
  platform::Defaults* defaults = Defaults();
  // Get tells a missing key from a stored false. An ordinary launch has no key and starts in the
  // foreground.
  if (!defaults->Get(kSilentRelaunchBackgroundModeKey)) {
    application_->StartUpdatingAndUpdateInbox(true);
    return;
  }
  const bool background = defaults->GetBool(kSilentRelaunchBackgroundModeKey);
  // Removed and written out at once, so that a later launch does not pick up the same mode again.
  defaults->Remove(kSilentRelaunchBackgroundModeKey);
  defaults->Synchronize();
  if (background) {
    application_->StartUpdatingInBackgroundMode();
  } else {
    application_->StartUpdatingAndUpdateInbox(true);
  }
}

void ApplicationDelegate::ApplicationWillTerminate() {
  // Also tells a start that is still under way, after its Terminate call, not to go on.
  quitting_ = true;
  BrowserController::SaveLaunchStateAtQuit();
}

void ApplicationDelegate::ApplicationDidBecomeActive() {
  // No container exists before sign-in or after a release, and then there is nothing to update.
  // Resigning makes the same call, which is not told the direction.
  if (Application* container = Application::instance()) container->UpdateForegroundState();
}

void ApplicationDelegate::ApplicationDidResignActive() {
  if (Application* container = Application::instance()) container->UpdateForegroundState();
}

// Returns true to leave the reopen to the system's default handling, false when a window or the
// start of the accounts has taken care of it.
bool ApplicationDelegate::ApplicationShouldHandleReopen(bool has_visible_windows) {
  if (has_visible_windows) return true;
  if (Application::instance() && ActiveUserId()) {
    NewWindow();
  } else {
    StartApplicationWithMultiAccount(MultiAccount::LoadFromDisk(), false,
                                     /*consume_launch_state=*/false);
  }
  return false;
}

// Depends on the silent relaunch key, which RestoreActivation removes, so it must be asked before
// that runs.
bool ApplicationDelegate::HeldAtLaunch(platform::ModifierFlags modifier) {
  return ModifierHeld(modifier) && !Defaults()->GetBool(kSilentRelaunchKey) && ProgramActive();
}

void ApplicationDelegate::CreateInitialWindows(bool use_launch_state) {
  LaunchState::Items items;
  if (use_launch_state) items = TakeLaunchItemsForStartupWindows();

  bool account_missing = false;
  // Plain key state, without the launch conditions: Shift held in a silent relaunch gets this far
  // and yields one new window instead of the saved ones.
  if (ModifierHeld(platform::kShiftModifier)) {
    NewWindow();
  } else if (!OpenLaunchItems(items, &account_missing)) {
    NewWindow();
  }
  // Asked once, after the windows are open, however many items lacked their account.
  if (account_missing) PromptToSwitchAccount();
  RestoreActivation();
}

void ApplicationDelegate::OpenPendingLaunchItems() {
  // The items may have been taken between the post and this turn. No fallback window opens here,
  // and activation needs no restoring, since Shift counts at launch only in an active program
  // outside a silent relaunch.
  if (LaunchState::Consumed()) return;
  bool account_missing = false;
  OpenLaunchItems(TakeLaunchItemsForStartupWindows(), &account_missing);
  if (account_missing) PromptToSwitchAccount();
}

// Returns whether at least one item opened; on false, CreateInitialWindows falls back to a new
// window. The flag is only ever set to true, so the caller clears it first. The list is a copy,
// free to be sorted.
bool ApplicationDelegate::OpenLaunchItems(LaunchState::Items items, bool* account_missing) {
  // The focused window opens last so that it ends in front.
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    // Items with the same flag compare equal and keep their order: A (focused), B, C becomes B, C,
    // A.
    return !a->focus_window && b->focus_window;
  });
  Application* container = Application::instance();
  bool opened = false;
  for (const std::shared_ptr<LaunchStateItem>& item : items) {
    const OptionalString user_id = item->user_id ? item->user_id : ActiveUserId();
    // An item without a user falls to the active one. If there is none, or the account is no
    // longer signed in, the item is skipped and the rest still open.
    if (!user_id || !container || !container->multi_account().AccountForUserId(*user_id)) {
      *account_missing = true;
      continue;
    }
    // With tabs A, B, C the window opens on A, and the loop below adds index 2 (C), then index 1
    // (B). It stops before index 0, which is already open, and does nothing for an empty list.
    const std::vector<std::string>& tabs = item->tab_object_ids;
    if (item->secret_path || item->object_id() || !tabs.empty()) {
      // Saved tabs win over the item's own object id.
      const OptionalString object_id = tabs.empty() ? item->object_id() : tabs.front();
      StartFlags flags;
      flags.source = item->source;
      flags.open_copy_template_dialog = item->open_copy_template_dialog;
      BrowserController* controller =
          NewWindowWithObjectId(object_id, *user_id, item->secret_path, flags);
      // A window that could not be made does not count as opened, and its handler is not called.
      if (controller == nullptr) continue;
      if (item->handler) item->handler(controller->window());
      opened = true;
      // Added from the last, as they were saved.
      for (size_t i = tabs.size(); i-- > 1;) controller->AddTabWithObjectId(tabs[i]);
    } else if (auto import = std::dynamic_pointer_cast<ImportLaunchStateItem>(item)) {
      if (std::optional<platform::Url> url = FileUrl::ForPath(import->file_path())) {
        ImportFileUrl(*url, *user_id);
        opened = true;
      } else {
        // Logs the length only, which keeps the user's path out of the log.
        LOG(ERROR) << "A saved import of " << import->file_path().size()
                   << " characters' path has no file URL";
      }
    }
  }
  return opened;
}

// After an ordinary start, brings the program forward. After a silent relaunch, puts back the
// activation remembered from before and clears both keys, so it works once.
void ApplicationDelegate::RestoreActivation() {
  platform::Application* app = platform::Application::SharedIfAny();
  if (!app) return;
  platform::Defaults* defaults = Defaults();
  if (!defaults->GetBool(kSilentRelaunchKey)) {
    if (!app->is_active()) app->Activate(true);
    return;
  }
  // Read before the keys are removed; a missing value reads as not active.
  const bool was_active = defaults->GetBool(kSilentRelaunchActiveKey);
  defaults->Remove(kSilentRelaunchKey);
  defaults->Remove(kSilentRelaunchActiveKey);
  defaults->Synchronize();
  // Already in the remembered state, so neither the focus nor the windows are touched.
  if (was_active == app->is_active()) return;
  if (was_active) {
    app->Activate(true);
  } else {
    // Shown again behind whatever the user is working in.
    app->Hide();
    app->UnhideWithoutActivation();
  }
}
