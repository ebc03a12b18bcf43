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
// Links, files and activities from outside (application_delegate_urls.cc)
// become launch items: queued until start-up has made its first windows,
// opened at once afterwards. Their ids are outside input: anything but the
// id alphabet in the lengths of its form is refused with a WARN line that
// gives only the length.
//
// Its file operations (application_delegate_files.cc) save converted
// documents, print them, and import files into folders and new windows.
//
// Thread contract: main thread only. Seeds, signal counts, imports and link
// resolutions run on the account's operation queue and come back on the
// main loop; link answers reach the delegate only while it lives.

#ifndef DESKTOP_MAC_DESKTOP_APPLICATION_APPLICATION_DELEGATE_H_
#define DESKTOP_MAC_DESKTOP_APPLICATION_APPLICATION_DELEGATE_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cocoa/Core/host.h"
#include "desktop/mac/Desktop/Browser/browser_controller.h"
#include "desktop/mac/Desktop/Browser/browser_window_opener.h"
#include "desktop/mac/Desktop/Browser/launch_state.h"
#include "desktop/mac/Desktop/Core/document_files_delegate.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/Login/login_controller.h"
#include "desktop/mac/Desktop/Notifications/object_notifications_manager_delegate.h"
#include "desktop/mac/Desktop/Watchers/app_updater.h"
#include "desktop/mac/Desktop/Watchers/health_monitor.h"
#include "desktop/mac/Desktop/Watchers/local_time_zone.h"
#include "desktop/mac/Desktop/Watchers/shell_state.h"
#include "desktop/mac/Desktop/Watchers/web_wednesday_checker.h"
#include "platform/application.h"
#include "platform/weak_ptr.h"

class Application;
class AccountRestarter;
class BrowserNotificationWindows;
class ContentView;
class ContentViews;
class CrashReportLogChannel;
class DocumentIndexHolder;
class DownloadNotices;
class IncomingRoutes;
class FileImporter;
class MultiAccount;
class ObjectNotificationsManager;
class SignOutNotifications;
struct ParsedDruxUrl;

namespace platform {
class Alert;
class CrashReporter;
class Url;
struct UserNotification;
}  // namespace platform

namespace syncer {
class ChangesData;
}  // namespace syncer

class ApplicationDelegate : public platform::ApplicationDelegate,
                            public BrowserWindowOpener,
                            public DocumentFilesDelegate,
                            public LoginControllerDelegate,
                            public ObjectNotificationsManagerDelegate,
                            public AppUpdaterDelegate,
                            public WebWednesdayCheckerDelegate {
 public:
  using OptionalString = std::optional<std::string>;

  // Without content views no window can be made.
  ApplicationDelegate();
  explicit ApplicationDelegate(const BrowserController::Services& window_services);
  ~ApplicationDelegate() override;

  // The end of launching: the updater, then the watchers, unless the
  // accounts' start asked to quit (application_delegate_watchers.cc).
  void ApplicationDidFinishLaunching() override;
  // Quitting keeps the window layout for the next start; a quit before
  // this run opened a window keeps the one the start found
  // (application_delegate_launch.cc).
  void ApplicationWillTerminate() override;

  // --- Activation, reopen and the first windows (application_delegate_launch.cc) ---

  // Both feed the container's foreground state; nothing without one.
  // Activation is fed once it took effect: before it, the program still
  // reads as inactive and the accounts would be sent towards background.
  void ApplicationDidBecomeActive() override;
  void ApplicationDidResignActive() override;
  // With visible windows nothing changes. Without: a new window for the
  // active user, else the stored accounts start again. Always false.
  bool ApplicationShouldHandleReopen(bool has_visible_windows) override;
  // The saved windows (when `use_launch_state`) of signed-in accounts, the
  // focused one last; one new window when none opened; then the
  // activation the silent relaunch remembered.
  void CreateInitialWindows(bool use_launch_state);
  // How a start that opened its first window otherwise (Shift at launch, a
  // first download, a first sign-in) ends: the launch items that waited for
  // it open, and later ones open at once. Nothing once they were taken.
  void OpenPendingLaunchItems();
  // `modifier` is held now, this is no silent relaunch and the program is
  // active: the user asked something of this launch.
  static bool HeldAtLaunch(platform::ModifierFlags modifier);
  // The accounts' part of launching: the wipe offer when Command is held,
  // a warmed web view, the saved layout restored (not with Shift held), the
  // stored accounts started with the saved windows to come.
  void LaunchAccounts();
  // Starts `multi_account` (none: the sign-in window). A store that cannot
  // be opened ends the program after a critical alert; an empty default
  // store downloads first; otherwise the accounts update and the first
  // windows open on the next turn (from the saved layout when
  // `consume_launch_state`); with Shift held at launch only the items this
  // start was handed open.
  void StartApplicationWithMultiAccount(const std::optional<MultiAccount>& multi_account,
                                        bool wipe_database, bool consume_launch_state);
  // How every later start goes (reopen, sign-in and sign-out, wiping,
  // rebuilding the indexes): the saved layout stays unused.
  void StartApplicationWithMultiAccount(const std::optional<MultiAccount>& multi_account,
                                        bool wipe_database) {
    StartApplicationWithMultiAccount(multi_account, wipe_database,
                                     /*consume_launch_state=*/false);
  }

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
  // Before the accounts start: the health monitor, so that their start can
  // record a launch after a crash; nothing runs yet. `profiler` (may be
  // null: no automatic profiles) must outlive the delegate.
  void MakeWatchers(AutomaticCpuProfileUploader* profiler);
  // At the end of launching, after MakeWatchers, in this order: the hang
  // watchdog, the resource-use monitor, the website nudge checker.
  void StartWatchers();
  // What launching passes to MakeWatchers; not owned, outlives the delegate.
  void set_cpu_profile_uploader(AutomaticCpuProfileUploader* uploader) {
    cpu_profile_uploader_ = uploader;
  }
  // After the accounts start at launch and after each completed sign-in.
  void RecordMetricsAfterCrash();
  HealthMonitor* health_monitor() const { return health_monitor_.get(); }

  // WebWednesdayCheckerDelegate.
  std::optional<std::string> WebWednesdayCheckerUserId(WebWednesdayChecker* checker) override;

  // --- Menus (application_delegate_menus.cc) ------------------------------------

  // The About panel, its rights line with the current year.
  void About();
  std::string AboutLegalNotice();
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

  // --- Links, files and activities from outside -----------------------------------

  // Not owned; null drops what only they take (logged).
  void SetIncomingRoutes(IncomingRoutes* routes) { incoming_routes_ = routes; }

  // The platform's get-URL entry: "drux" and "drux-login" (exactly so
  // written; the latter only while the sign-in window waits for its browser
  // sign-in), and web links, which reach this program only by its command
  // line and are taken as universal links.
  void ApplicationOpenUrls(const std::vector<std::string>& urls) override;
  void ApplicationOpenFiles(const std::vector<std::string>& paths) override;
  bool ApplicationWillContinueUserActivity(const std::string& type) override;
  bool ApplicationContinueUserActivity(const platform::UserActivity& activity) override;

  // A "drux" link, from outside or from a page.
  void HandleDruxUrl(const platform::Url& url);
  // As a page's navigation hands it over; text that is no URL is ignored.
  void HandleDruxUrl(const std::string& text);
  // Opens the item now, or queues it until start-up has made its windows.
  void OpenLaunchItem(std::shared_ptr<LaunchStateItem> item);
  // Start-up's switch, thrown once its first windows are made: it takes the
  // items queued so far (none when already taken), and later items open at
  // once.
  LaunchState::Items TakeLaunchItemsForStartupWindows();

  // Debug menu: asks for a link and opens it as a universal link.
  void SimulateUniversalLink();
  void SimulateUniversalLinkWithUrl(const std::string& text);
  // Help menu: the help site in the default browser.
  void OpenHelp();

  // --- Files (application_delegate_files.cc) ------------------------------------------

  // (new thread id, error message); neither when the user cancelled.
  using ImportCallback = std::function<void(const OptionalString& thread_id,
                                            const OptionalString& error_message)>;

  // A save panel on the key window; the bytes are written whole through a
  // temporary file, and `done` hears the outcome after the write. A failed
  // write is told in an alert.
  void SaveFile(std::string file_name, std::string data,
                std::function<void(SaveOutcome)> done) override;
  void PrintPdfData(std::string pdf, std::string title, platform::Window* window) override;
  // An open panel on the key window for one importable file, uploaded into
  // the folder while the window shows its loading view.
  void ImportFileToFolder(const OptionalString& folder_id, const std::string& user_id,
                          ImportCallback callback);
  // The menu's import: one importable file into a new window of the active
  // account.
  void ImportFile();
  // Uploads the file and shows the new document in a new window; a failed
  // upload closes that window and is told in an alert. Null when no window
  // can be made for the user.
  BrowserController* ImportFileUrl(const platform::Url& file_url, const std::string& user_id);

  // --- Signing in (application_delegate_login.cc) --------------------------------

  // What the account containers this delegate makes give their engine
  // owners, and the sign-in window's options.
  void set_account_services(const Syncer::Services& services) { account_services_ = services; }
  const Syncer::Services& account_services() const { return account_services_; }
  // The host that containers of stored accounts run against; none (the
  // program's case): the stored one.
  void set_account_host(std::optional<Host> host) { account_host_ = std::move(host); }
  void set_login_options(const LoginController::Options& options) { login_options_ = options; }

  void ShowLogin() { ShowLoginForEmail(std::nullopt, std::nullopt); }
  void ShowLoginForEmail(const OptionalString& email, const OptionalString& company_id);
  void LoginControllerReceivedAccount(const Account& account,
                                      const OptionalString& multi_account_id,
                                      const std::optional<Host>& host) override;
  void LoginControllerClosing() override;
  // Lets the running container go; Application::instance() is null after.
  void ReleaseApplication();
  void InitialDownload();
  void InitialDownloadForUserId(const std::string& user_id);
  // An account of the set `multi_account_id` (nothing without an id or a
  // container). A set taken over from a single account, still without an
  // id, takes it when the active user's record names it; a set of another
  // id is replaced, with the stores wiped.
  void AddClonedAccount(const Account& account, const std::string& multi_account_id);

  Application* application() const { return application_.get(); }
  LoginController* login_controller() const { return login_controller_.get(); }
  const OptionalString& user_id_to_restore_launch_state_on_next_login() const {
    return user_id_to_restore_launch_state_on_next_login_;
  }
  void set_user_id_to_restore_launch_state_on_next_login(OptionalString user_id) {
    user_id_to_restore_launch_state_on_next_login_ = std::move(user_id);
  }

  // --- Signing out (application_delegate_logout.cc) -------------------------------

  // Not owned; null tells nobody.
  void set_sign_out_notifications(SignOutNotifications* notifications) {
    sign_out_notifications_ = notifications;
  }
  void Logout();
  void ApplicationShouldSignOutAndWipeDatabase(bool wipe);
  void LogoutForUser(const std::string& user_id);
  void LogoutAndClearCookies(bool clear_cookies, bool clear_database);
  void CloseAllWindowsIncludingLogin(bool including_login);
  // The cookies of the current host's web origins.
  void ClearCookies();
  // Every cookie of the web views' shared store.
  void ClearAllWebKitCookies();
  void WipeSpotlight();
  // The debug menu's "Wipe Database": asks, then WipeDatabase.
  void WipeDatabaseConfirm();
  // Stops and lets go of every account, closing every window, and starts
  // the stored accounts again on a later turn with their stores wiped.
  void WipeDatabase();
  // Once no released engine holds its store: the stored accounts start
  // with their stores wiped.
  void RestartAndWipeDatabase();
  // Ends the process at once, for the crash reporter.
  [[noreturn]] static void Crash();
  void DatabaseWriteErrorConfirm();

  // --- Clean-up prompts (application_delegate_wipe.cc) ------------------------------

  // Start-up with Command held: true when the stores are to be wiped.
  bool PromptToWipeDatabaseOnStartup();
  // The defaults, the data folder (stores, Spotlight index) and the caches
  // (but crash reports and the runtime folder); the secret store stays. The
  // document index is closed first and opened afresh after. Only before any
  // account runs.
  void ClearEditsAndSettings();
  // Not owned; none keeps no index open.
  void set_document_index_holder(DocumentIndexHolder* holder) { document_index_holder_ = holder; }
  void PromptToSwitchAccount();

 private:
  class TearDown;

  void SetApplication(std::unique_ptr<Application> application);
  // Runs `then` on a later turn once the engines of released owners are
  // gone: their stores stay locked until their queues have drained.
  void AfterReleasedEnginesGone(std::function<void()> then);
  void WaitForReleasedEngines(std::function<void()> then, int polls_left);
  // The sign-in's account joins a new container and starts (the account
  // came with `host` for this run, when any).
  void StartSignedInAccount(const Account& account, const OptionalString& multi_account_id,
                            const std::optional<Host>& host);
  void StartReceivedAccount(const Account& account);
  void AddClonedAccountToSet(const Account& account, const std::string& multi_account_id);
  void InstallSignOutActions();
  void CloseLoginWindow();
  void ShowInitialDownloadFailure(bool had_container);
  void AnswerInitialDownloadFailure(int response, bool had_container);
  static void ClearCookiesOf(const std::vector<std::string>& web_base_urls);
  // The menu bar (when the application exists) and the actions it sends here.
  void InstallMenus();
  // After the first windows: the activation a silent relaunch remembered,
  // else to the front.
  void RestoreActivation();
  // Opens `items` whose accounts are signed in, the focused one last; true
  // when a window opened. Sets `account_missing` for the others.
  bool OpenLaunchItems(LaunchState::Items items, bool* account_missing);
  void StartUpdatingAtLaunch();
  void InstallDebugActions();
  void ApplyAccountDerivedState(const AccountDerivedState& state);
  // The engine owner of `user_id`, or none (logged) when it is signed out.
  bool HasEngineOwner(const std::string& user_id) const;
  // The fallback for a user without an engine owner.
  void OpenFallbackWindowFor(const std::string& user_id);
  static void BringForward(BrowserController* controller);

  // The parts of a universal link's answer.
  void OpenParsedUniversalLink(const ParsedDruxUrl& parsed, size_t url_length);
  bool ContinueSpotlightActivity(const platform::UserActivity& activity);
  bool ContinueWindowActivity(const platform::UserActivity& activity);
  bool ContinueUniversalLink(const platform::UserActivity& activity);
  // False (logged, the active account's start screen opened instead) when
  // `user_id` is not signed in.
  bool CheckSignedIn(const std::string& user_id);

  BrowserController::Services window_services_;
  Syncer::Services account_services_;
  std::optional<Host> account_host_;
  LoginController::Options login_options_;
  std::unique_ptr<Application> application_;
  std::unique_ptr<LoginController> login_controller_;
  std::unique_ptr<platform::Alert> alert_;
  OptionalString user_id_to_restore_launch_state_on_next_login_;
  SignOutNotifications* sign_out_notifications_ = nullptr;
  std::unique_ptr<ShellState> watcher_shell_;
  std::unique_ptr<LocalTimeZone> time_zone_;
  std::unique_ptr<HealthMonitor> health_monitor_;
  std::unique_ptr<WebWednesdayChecker> web_wednesday_checker_;
  std::unique_ptr<AppUpdater> app_updater_;
  bool multi_account_has_employee_ = false;
  // A quit was asked for: launching starts nothing more.
  bool quitting_ = false;
  std::unique_ptr<BrowserNotificationWindows> notification_windows_;
  DownloadNotices* download_notices_ = nullptr;
  FileImporter* file_importer_ = nullptr;
  AccountRestarter* account_restarter_ = nullptr;
  DocumentIndexHolder* document_index_holder_ = nullptr;
  AutomaticCpuProfileUploader* cpu_profile_uploader_ = nullptr;
  // After the windows above: it refers to them and goes first.
  std::unique_ptr<ObjectNotificationsManager> object_notifications_manager_;
  IncomingRoutes* incoming_routes_ = nullptr;
  platform::WeakPtrFactory<ApplicationDelegate> weak_factory_{this};
};

#endif  // DESKTOP_MAC_DESKTOP_APPLICATION_APPLICATION_DELEGATE_H_
