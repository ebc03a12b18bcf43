// The application delegate's menu bar: building it, the actions it answers
// itself (About, Help, Close All, updates, new windows, import) and its
// validation rules.

#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cocoa/Core/localization.h"
#include "cocoa/Core/localized_string.h"
#include "config/deployment_config.h"
#include "desktop/mac/Desktop/Application/application_delegate.h"
#include "desktop/mac/Desktop/Application/application_menu.h"
#include "desktop/mac/Desktop/Application/file_importer.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "platform/desktop.h"
#include "platform/menu.h"
#include "platform/panels.h"
#include "platform/platform.h"
#include "platform/system_services.h"
#include "platform/window.h"
#include "syncer.pb.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/database.h"

namespace {

// The four-digit year of `unix_micros` in local time.
std::string LocalYear(int64_t unix_micros) {
  // Whole-number division drops the part below a second: 1940760000000000 becomes 1940760000.
  const time_t seconds = static_cast<time_t>(unix_micros / 1000000);
  struct tm local {};
  // The result goes into a local struct, so no static buffer is shared with other callers, as it
  // would be with localtime.
  localtime_r(&seconds, &local);
  // tm_year counts from 1900, so 131 gives "2031".
  return std::to_string(local.tm_year + 1900);
}

// These actions need a running container; ValidateUserInterfaceItem uses this test to decide when
// to ask for one.
bool IsWindowCommand(const std::string& action) {
  return action == application_menu::kNewWindowAction ||
         action == application_menu::kNewTabAction ||
         action == application_menu::kImportFileAction;
}

}  // namespace

void ApplicationDelegate::InstallMenus() {
  SetAction("about", [this](platform::UserInterfaceItem*) { About(); });
  SetAction("openHelp", [this](platform::UserInterfaceItem*) { OpenHelp(); });
  SetAction("closeAllWindows", [this](platform::UserInterfaceItem*) { CloseAllWindows(); });
  SetAction("checkForUpdates", [this](platform::UserInterfaceItem*) { CheckForUpdates(); });
  SetAction(application_menu::kNewWindowAction,
            [this](platform::UserInterfaceItem*) { NewWindow(); });
  // A new tab runs the same NewWindow as a new window does.
  SetAction(application_menu::kNewTabAction,
            [this](platform::UserInterfaceItem*) { NewWindow(); });
  SetAction(application_menu::kImportFileAction, [this](platform::UserInterfaceItem*) {
    // The importer is looked up when the action runs, so one set or taken away after the menus
    // were built is respected.
    if (file_importer_) {
      file_importer_->ImportFile();
    } else {
      LOG(WARN) << "Import asked for, but no importer is set";
    }
  });
  // Without a shared application there is no bar to build, but the actions are still registered.
  if (platform::Application* application = platform::Application::SharedIfAny()) {
    application_menu::BuildMainMenu(application, *Localization::instance());
  }
  InstallDebugActions();
}

std::string ApplicationDelegate::AboutLegalNotice() {
  // The year comes from the platform's clock, so a test can set it. A year of 2031 replaces
  // %(year)s in the translated notice.
  const std::string year = LocalYear(platform::Platform::Current()->wall_clock()->NowMicros());
  return LocalizedString::ReplaceNamedPlaceholders(
      Localization::instance()->Translate(deployment_config::kLegalNotice), {{"year", year}});
}

void ApplicationDelegate::About() {
  platform::AboutPanelOptions options;
  options.copyright = AboutLegalNotice();
  platform::Desktop::Current()->ShowAboutPanel(options);
}

void ApplicationDelegate::CloseAllWindows() {
  platform::Application* application = platform::Application::SharedIfAny();
  if (!application) return;
  // Closing changes the application's list.
  const std::vector<platform::Window*> windows = application->windows();
  for (platform::Window* window : windows) {
    // Closing one window may take others off the list, so the copied pointer is looked up in the
    // live list and used only if it is still there.
    const auto& live = application->windows();
    if (std::find(live.begin(), live.end(), window) != live.end()) window->Close();
  }
}

bool ApplicationDelegate::ValidateMenuItem(platform::MenuItem* item) {
  const OptionalString user_id = ActiveUserId();
  // With no active user there is no company to ask, so the item stays enabled. Returning here also
  // keeps the code from reaching for a container that may not exist.
  if (!user_id) return true;
  if (item->action() != application_menu::kImportFileAction) return true;
  Syncer* syncer = Application::instance()->SyncerForUserId(*user_id);
  if (!syncer || !syncer->database()) {
    // No store to read the company's rule from.
    return false;
  }
  syncer::Database* database = syncer->database();
  syncer::User user;
  // A user who is not stored or has no company is under no import rule. The item is enabled and
  // its hidden flag is left as it was.
  if (!database->LoadObject(*user_id, &user, true) || !user.has_company_id()) return true;
  syncer::Company company;
  // A company not in the store keeps its defaults.
  database->LoadObject(user.company_id(), &company, true);
  // The flag is written both ways, so an item hidden earlier comes back when the rule changes.
  // With import forbidden, hidden becomes true and the method returns false.
  item->set_hidden(!company.allow_file_import());
  return !item->hidden();
}

bool ApplicationDelegate::ValidateUserInterfaceItem(platform::UserInterfaceItem* item) {
  // Only the presence of a container counts here; the company's import rule is applied in
  // ValidateMenuItem alone.
  if (IsWindowCommand(item->action())) return Application::instance() != nullptr;
  return true;
}
