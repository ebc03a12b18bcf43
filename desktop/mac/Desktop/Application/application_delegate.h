// The application's delegate: start-up, activation, quit, the menu bar and
// the accounts. So far it opens the main windows: every window of an
// object goes through its new-window and open-window operations, which
// decide between a new stand-alone window, a tab of the account's front
// window and a window that already shows the object, and give the page its
// start options (start_options.h) with the seed loaded off the main
// thread.
//
// A window asked for an account without an engine owner (signed out since
// the link or notification was made) opens nothing: the request is logged
// with the user id and, while other accounts run, the active account's
// start screen opens instead.
//
// It owns the notifications manager (made on first use, when the
// application exists) and is its delegate: the manager's clicks open
// windows and chat moles here; the engine owners' notifications and
// changes, and the unread badge, go through it.
//
// Thread contract: main thread only. Seeds and signal counts run on the
// account's operation queue and come back on the main loop.

#ifndef DESKTOP_MAC_DESKTOP_APPLICATION_APPLICATION_DELEGATE_H_
#define DESKTOP_MAC_DESKTOP_APPLICATION_APPLICATION_DELEGATE_H_

#include <memory>
#include <optional>
#include <string>

#include "desktop/mac/Desktop/Browser/browser_controller.h"
#include "desktop/mac/Desktop/Browser/browser_window_opener.h"
#include "desktop/mac/Desktop/Notifications/object_notifications_manager_delegate.h"
#include "desktop/mac/Desktop/Watchers/app_updater.h"
#include "desktop/mac/Desktop/Watchers/health_monitor.h"
#include "desktop/mac/Desktop/Watchers/local_time_zone.h"
#include "desktop/mac/Desktop/Watchers/shell_state.h"
#include "desktop/mac/Desktop/Watchers/web_wednesday_checker.h"
#include "platform/application.h"
#include "platform/weak_ptr.h"

class AccountRestarter;
class BrowserNotificationWindows;
class ContentView;
class ContentViews;
class CrashReportLogChannel;
class DownloadNotices;
class FileImporter;
class MultiAccount;
class ObjectNotificationsManager;

namespace platform {
class CrashReporter;
struct UserNotification;
}  // namespace platform

namespace syncer {
class ChangesData;
}  // namespace syncer

class ApplicationDelegate : public platform::ApplicationDelegate,
                            public BrowserWindowOpener,
                            public ObjectNotificationsManagerDelegate,
                            public AppUpdaterDelegate,
                            public WebWednesdayCheckerDelegate {
 public:
  using OptionalString = std::optional<std::string>;

  // Without content views no window can be made.
  ApplicationDelegate();
  explicit ApplicationDelegate(const BrowserController::Services& window_services);
  ~ApplicationDelegate() override;

  // The end of launching: the updater, then the watchers
  // (application_delegate_watchers.cc).
  void ApplicationDidFinishLaunching() override;
  // Quitting keeps the window layout for the next start.
  void ApplicationWillTerminate() override { BrowserController::SaveLaunchState(); }

  // The user of the main window, else the container's default user; none
  // without a container.
  OptionalString ActiveUserId() const;

  // --- Start options --------------------------------------------------------------

  // False, logged, when `user_id` has no engine owner.
  bool FillInitOptions(syncer::InitOptions* options, int64_t window_index,
                       const std::string& user_id);
  // False, logged, when `user_id` has no engine owner or its queues stopped;
  // `continuation` then never runs.
  bool AddSeedDataToInitOptions(syncer::InitOptions* options, const OptionalString& object_id,
                                const OptionalString& secret_path, const std::string& user_id,
                                std::function<void()> continuation);

  // --- New windows --------------------------------------------------------------------

  struct StartFlags {
    bool open_signals = false;
    bool open_mole = false;
    bool open_copy_template_dialog = false;
    OptionalString source;
  };
  BrowserController* NewWindowWithObjectId(const OptionalString& object_id,
                                           const std::string& user_id,
                                           const OptionalString& secret_path,
                                           const StartFlags& flags);
  BrowserController* NewWindow();
  BrowserController* NewWindowWithUserId(const std::string& user_id);
  BrowserController* NewWindowWithObjectId(const OptionalString& object_id,
                                           const std::string& user_id,
                                           const OptionalString& secret_path) override;

  // --- Open windows (a tab of the account's front window when there is one) ----

  BrowserController* OpenWindowWithObjectId(const OptionalString& object_id,
                                            const std::string& user_id,
                                            const OptionalString& secret_path,
                                            const StartFlags& flags);
  BrowserController* OpenWindowWithObjectId(const std::string& object_id);
  void OpenDefaultWindowForUserId(const std::string& user_id);
  BrowserController* FocusExistingWindowWithObjectId(const std::string& object_id,
                                                     const std::string& user_id,
                                                     const OptionalString& secret_path) override;
  BrowserController* OpenWindowFromNotification(const std::string& object_id,
                                                const OptionalString& message_id,
                                                const std::string& user_id,
                                                const OptionalString& source);
  BrowserController* OpenChatMoleWithThreadId(const std::string& thread_id,
                                              const OptionalString& message_id,
                                              const std::string& user_id,
                                              const OptionalString& source);

  // --- Notifications and the badge (application_delegate_notifications.cc) -----

  // Null while no application exists.
  ObjectNotificationsManager* object_notifications_manager();
  // Not owned; given to the manager for clicked download notices.
  void SetDownloadNotices(DownloadNotices* downloads);
  // A picture that cannot be read is left out (WARN line).
  void ShowNotification(const platform::UserNotification& notification,
                        const std::string& object_id, double expiration_seconds,
                        const std::optional<std::string>& image_path);
  void ClearNotificationsForObjectId(const std::string& object_id) override;
  void ClearSeenNotifications(const syncer::ChangesData& changes, const std::string& user_id);
  // The unread count of every account; no badge without a container.
  void UpdateDockBadge();

  // ObjectNotificationsManagerDelegate.
  std::shared_ptr<Syncer> ObjectNotificationsManagerSyncerForUserId(
      ObjectNotificationsManager* manager, const std::string& user_id) override;
  void ObjectNotificationsManagerOpenObject(ObjectNotificationsManager* manager,
                                            const std::string& object_id,
                                            const OptionalString& message_id,
                                            const std::string& user_id,
                                            bool in_chat_mole) override;

  // --- Watchers (application_delegate_watchers.cc) --------------------------------

  // Every engine log line goes to `reporter`'s log from now on, until the
  // returned channel is detached (before the reporter goes).
  static std::shared_ptr<CrashReportLogChannel> AddCrashReportLogChannel(
      platform::CrashReporter* reporter);
  // At the end of launching, in this order: the hang watchdog, the
  // resource-use monitor, the website nudge checker. `profiler` (may be
  // null: no automatic profiles) must outlive the delegate.
  void StartWatchers(AutomaticCpuProfileUploader* profiler);
  // After the accounts start at launch and after each completed sign-in.
  void RecordMetricsAfterCrash();
  HealthMonitor* health_monitor() const { return health_monitor_.get(); }

  // WebWednesdayCheckerDelegate.
  std::optional<std::string> WebWednesdayCheckerUserId(WebWednesdayChecker* checker) override;

  // --- Menus (application_delegate_menus.cc) ------------------------------------

  // The About panel, its rights line with the current year.
  void About();
  std::string AboutLegalNotice();
  // The help site in the user's browser.
  void OpenHelp();
  // Every window of the application, the sign-in window included.
  void CloseAllWindows();
  // Not owned; answers the File menu's Import item. None: Import is logged.
  void set_file_importer(FileImporter* importer) { file_importer_ = importer; }

  // Everything is enabled before a container runs. Import follows the
  // active user's company rule, and is disabled when that user has no store.
  bool ValidateMenuItem(platform::MenuItem* item) override;
  // New window, new tab and import need a running container.
  bool ValidateUserInterfaceItem(platform::UserInterfaceItem* item) override;

  // --- Account-derived state (account_derived_state.cc) -------------------------

  // Gives the crash reporter the set's identifier at once, then reads the
  // signed-in users from the default account's store on its queue and, on
  // the main loop: company subtitles when several accounts are signed in,
  // the crash reporter's values, the employee flag, for an employee the
  // Debug menu and a system-log sink (once per process), and a background
  // update check. When no user is read, only the identifier changes.
  void UpdateAccountDerivedState(const MultiAccount& multi_account);
  // How many system-log sinks this process added: 0 or 1.
  static int EmployeeLogChannelsAdded();
  struct AccountDerivedState;

  // --- Debug menu (application_delegate_debug.cc) --------------------------------

  // The user default "enable-debug-ui".
  static bool DebugUiEnabled();
  // Stores and synchronises only a change.
  static void SetWebKitDeveloperExtrasEnabled(bool enabled);
  // Once: a second call finds the menu and does nothing. Turns the
  // developer extras on.
  void AddDebugMenu();
  // Turns the developer extras off even when there was no menu.
  void RemoveDebugMenu();
  // Rebuilds the active account's indexes with every account stopped, then
  // starts the stored accounts again. Without an engine owner for the
  // active user, or without a restarter, logs WARN and does nothing.
  void RebuildIndexes();
  // One checksum step, or one backlog request, now, on the active
  // account's queue; nothing without one.
  void DebugChecksum();
  void DebugBacklog();
  // A window for the active user whose page starts the model browser; none
  // without a container.
  BrowserController* NewModelBrowser();
  // Loads `view` again with new start options and the seed of `object_id`.
  void DebugReloadContentView(ContentView* view, const OptionalString& object_id);
  // Not owned.
  void set_account_restarter(AccountRestarter* restarter) { account_restarter_ = restarter; }

  // --- Software updates (application_delegate_updates.cc) ------------------------

  static constexpr char kSilentRelaunchKey[] = "silent-relaunch";
  static constexpr char kSilentRelaunchActiveKey[] = "silent-relaunch-application-active";
  static constexpr char kSilentRelaunchBackgroundModeKey[] =
      "silent-relaunch-application-background-mode";

  // Makes the updater and schedules its periodic check; at the end of
  // launching. `services`: the program's when none.
  void StartAppUpdater(std::optional<AppUpdater::Services> services = std::nullopt);
  // Null before StartAppUpdater.
  AppUpdater* app_updater() const { return app_updater_.get(); }
  // "Check for Updates…" and the debug menu's "Simulate Update Dialog".
  void CheckForUpdates();
  void SimulateUpdateDialog();

  // Whether some signed-in account is an employee's; the account-derived
  // state sets it.
  bool multi_account_has_employee() const { return multi_account_has_employee_; }
  void set_multi_account_has_employee(bool has) { multi_account_has_employee_ = has; }

  // AppUpdaterDelegate.
  void AppUpdaterDidDoSilentInstall(AppUpdater* updater) override;
  std::string AppUpdaterFeedUrlString(AppUpdater* updater) override;
  void AppUpdaterRecordMetric(AppUpdater* updater, const std::string& name,
                              const MetricArgs& args) override;
  void AppUpdaterCanUserPostponeUpdate(AppUpdater* updater,
                                       std::function<void(bool)> callback) override;

 private:
  // The menu bar (when the application exists) and the actions it sends here.
  void InstallMenus();
  void InstallDebugActions();
  void ApplyAccountDerivedState(const AccountDerivedState& state);
  // The engine owner of `user_id`, or none (logged) when it is signed out.
  bool HasEngineOwner(const std::string& user_id) const;
  // The fallback for a user without an engine owner.
  void OpenFallbackWindowFor(const std::string& user_id);
  static void BringForward(BrowserController* controller);

  BrowserController::Services window_services_;
  std::unique_ptr<ShellState> watcher_shell_;
  std::unique_ptr<LocalTimeZone> time_zone_;
  std::unique_ptr<HealthMonitor> health_monitor_;
  std::unique_ptr<WebWednesdayChecker> web_wednesday_checker_;
  std::unique_ptr<AppUpdater> app_updater_;
  bool multi_account_has_employee_ = false;
  std::unique_ptr<BrowserNotificationWindows> notification_windows_;
  DownloadNotices* download_notices_ = nullptr;
  FileImporter* file_importer_ = nullptr;
  AccountRestarter* account_restarter_ = nullptr;
  // After the windows above: it refers to them and goes first.
  std::unique_ptr<ObjectNotificationsManager> object_notifications_manager_;
  platform::WeakPtrFactory<ApplicationDelegate> weak_factory_{this};
};

#endif  // DESKTOP_MAC_DESKTOP_APPLICATION_APPLICATION_DELEGATE_H_
