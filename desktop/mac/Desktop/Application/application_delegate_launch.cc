// Activation, reopen and the first windows of a run.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cocoa/Core/file_url.h"
#include "desktop/mac/Desktop/Application/application_delegate.h"
#include "desktop/mac/Desktop/Browser/browser_controller.h"
#include "desktop/mac/Desktop/Browser/launch_state.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/multi_account.h"
#include "platform/application.h"
#include "platform/defaults.h"
#include "platform/platform.h"
#include "platform/url.h"
#include "syncer/core/base/log.h"

namespace {

platform::Defaults* Defaults() { return platform::Platform::Current()->defaults(); }

bool ProgramActive() {
  platform::Application* app = platform::Application::SharedIfAny();
  return app && app->is_active();
}

bool ModifierHeld(platform::ModifierFlags modifier) {
  platform::Application* app = platform::Application::SharedIfAny();
  return app && (app->ModifierFlagsNow() & modifier) != 0;
}

}  // namespace

void ApplicationDelegate::ApplicationWillBecomeActive() {
  if (Application* container = Application::instance()) container->UpdateForegroundState();
}

void ApplicationDelegate::ApplicationDidResignActive() {
  if (Application* container = Application::instance()) container->UpdateForegroundState();
}

bool ApplicationDelegate::ApplicationShouldHandleReopen(bool has_visible_windows) {
  if (has_visible_windows) return true;
  if (Application::instance() && ActiveUserId()) {
    NewWindow();
  } else {
    StartApplicationWithMultiAccount(MultiAccount::LoadFromDisk(), false);
  }
  return false;
}

bool ApplicationDelegate::HeldAtLaunch(platform::ModifierFlags modifier) {
  return ModifierHeld(modifier) && !Defaults()->GetBool(kSilentRelaunchKey) && ProgramActive();
}

void ApplicationDelegate::CreateInitialWindows(bool use_launch_state) {
  LaunchState::Items items;
  if (use_launch_state) items = TakeLaunchItemsForStartupWindows();

  bool account_missing = false;
  if (ModifierHeld(platform::kShiftModifier)) {
    NewWindow();
  } else {
    // The focused window opens last so that it ends in front.
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
      return !a->focus_window && b->focus_window;
    });
    Application* container = Application::instance();
    bool opened = false;
    for (const std::shared_ptr<LaunchStateItem>& item : items) {
      const OptionalString user_id = item->user_id ? item->user_id : ActiveUserId();
      if (!user_id || !container || !container->multi_account().AccountForUserId(*user_id)) {
        account_missing = true;
        continue;
      }
      const std::vector<std::string>& tabs = item->tab_object_ids;
      if (item->secret_path || item->object_id() || !tabs.empty()) {
        const OptionalString object_id = tabs.empty() ? item->object_id() : tabs.front();
        StartFlags flags;
        flags.source = item->source;
        flags.open_copy_template_dialog = item->open_copy_template_dialog;
        BrowserController* controller =
            NewWindowWithObjectId(object_id, *user_id, item->secret_path, flags);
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
          LOG(ERROR) << "A saved import of " << import->file_path().size()
                     << " characters' path has no file URL";
        }
      }
    }
    if (!opened) NewWindow();
  }
  if (account_missing) PromptToSwitchAccount();
  RestoreActivation();
}

void ApplicationDelegate::RestoreActivation() {
  platform::Application* app = platform::Application::SharedIfAny();
  if (!app) return;
  platform::Defaults* defaults = Defaults();
  if (!defaults->GetBool(kSilentRelaunchKey)) {
    if (!app->is_active()) app->Activate(true);
    return;
  }
  const bool was_active = defaults->GetBool(kSilentRelaunchActiveKey);
  defaults->Remove(kSilentRelaunchKey);
  defaults->Remove(kSilentRelaunchActiveKey);
  defaults->Synchronize();
  if (was_active == app->is_active()) return;
  if (was_active) {
    app->Activate(true);
  } else {
    // Shown again behind whatever the user is working in.
    app->Hide();
    app->UnhideWithoutActivation();
  }
}
