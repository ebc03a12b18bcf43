// The application delegate's side of software updates: making the updater,
// the menu commands, and its answers to the updater.

#include <utility>
#include <vector>

#include "desktop/mac/Desktop/Application/application_delegate.h"
#include "desktop/mac/Desktop/Application/drux_ns_application.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Watchers/live_shell_state.h"
#include "desktop/mac/Desktop/Watchers/update_feed_url.h"
#include "platform/defaults.h"
#include "platform/platform.h"

namespace {

// The user's idle time; none known without the program's application
// object.
double IdleSeconds() {
  // A dynamic_cast of a null pointer gives null, so a missing application and one of another class
  // both end in an idle time of 0, which reads as a user who is active right now.
  auto* application = dynamic_cast<DruxNSApplication*>(platform::Application::SharedIfAny());
  return application != nullptr ? application->TimeIntervalSinceLastGestureEvent() : 0;
}

}  // namespace

// Services that are passed in are moved into the updater; without them it gets the program's own,
// with IdleSeconds as the idle source. The updater holds the delegate only weakly, so it neither
// owns it nor keeps a dangling pointer. Calling this again replaces the previous updater.
void ApplicationDelegate::StartAppUpdater(std::optional<AppUpdater::Services> services) {
  app_updater_ = std::make_unique<AppUpdater>(
      services ? std::move(*services) : AppUpdater::ProgramServices(IdleSeconds),
      platform::WeakPtr<AppUpdaterDelegate>(weak_factory_.GetWeakPtr()));
  app_updater_->ScheduleAutoUpdate();
}

// Does nothing until StartAppUpdater has made the updater, so the menu command may come at any
// time.
void ApplicationDelegate::CheckForUpdates() {
  if (app_updater_) app_updater_->CheckForUpdates(true);
}

void ApplicationDelegate::SimulateUpdateDialog() {
  if (app_updater_) app_updater_->SimulateUpdateDialog();
}

void ApplicationDelegate::AppUpdaterDidDoSilentInstall(AppUpdater* /*updater*/) {
  platform::Defaults* defaults = platform::Platform::Current()->defaults();
  platform::Application* application = platform::Application::SharedIfAny();
  Application* container = Application::instance();
  // The three keys are left for the next start of the program. Without an application or a
  // container the active and background values are written as false, which also overwrites older
  // ones.
  defaults->SetBool(kSilentRelaunchKey, true);
  defaults->SetBool(kSilentRelaunchActiveKey, application != nullptr && application->is_active());
  defaults->SetBool(kSilentRelaunchBackgroundModeKey,
                    container != nullptr && container->background());
  // Writes the keys out now, since they have to outlast this process.
  defaults->Synchronize();
}

std::string ApplicationDelegate::AppUpdaterFeedUrlString(AppUpdater* /*updater*/) {
  const std::string api_base = Application::HostInstance().api_base_url();
  // Keeps two states apart: nullopt when there is no container, and an empty list when there is
  // one without accounts.
  std::optional<std::vector<std::string>> user_ids;
  if (Application* container = Application::instance()) {
    user_ids.emplace();
    for (const auto& [user_id, account] : *container->multi_account().accounts()) {
      user_ids->push_back(user_id);
    }
  }
  // An empty base is passed on as nullopt, so UpdateFeedUrl sees it as absent.
  return UpdateFeedUrl(api_base.empty() ? std::nullopt : std::optional<std::string>(api_base),
                       multi_account_has_employee_, user_ids);
}

void ApplicationDelegate::AppUpdaterRecordMetric(AppUpdater* /*updater*/, const std::string& name,
                                                 const MetricArgs& args) {
  LiveShellState shell;
  // Uploads at once, but only if the metric was recorded.
  if (shell.RecordProgramMetric(name, args)) shell.UploadProgramMetrics();
}

void ApplicationDelegate::AppUpdaterCanUserPostponeUpdate(AppUpdater* /*updater*/,
                                                          std::function<void(bool)> callback) {
  // The user may postpone just when a web view is being edited; the callback gets that answer
  // directly.
  BrowserController::IsAnyWebViewEditing(std::move(callback));
}
