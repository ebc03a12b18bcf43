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
// Thread contract: main thread only. Seeds and signal counts run on the
// account's operation queue and come back on the main loop.

#ifndef DESKTOP_MAC_DESKTOP_APPLICATION_APPLICATION_DELEGATE_H_
#define DESKTOP_MAC_DESKTOP_APPLICATION_APPLICATION_DELEGATE_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/mac/Desktop/Browser/browser_controller.h"
#include "desktop/mac/Desktop/Browser/browser_window_opener.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/Login/login_controller.h"
#include "platform/application.h"
#include "platform/weak_ptr.h"

class Application;
class ContentViews;
class MultiAccount;
class SignOutNotifications;

namespace platform {
class Alert;
}  // namespace platform

class ApplicationDelegate : public platform::ApplicationDelegate,
                            public BrowserWindowOpener,
                            public LoginControllerDelegate {
 public:
  using OptionalString = std::optional<std::string>;

  // Without content views no window can be made.
  ApplicationDelegate();
  explicit ApplicationDelegate(const BrowserController::Services& window_services);
  ~ApplicationDelegate() override;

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
  void ClearNotificationsForObjectId(const std::string& object_id) override;

  // --- Signing in (application_delegate_login.cc) --------------------------------

  // What the account containers this delegate makes give their engine
  // owners, and the sign-in window's options.
  void set_account_services(const Syncer::Services& services) { account_services_ = services; }
  void set_login_options(const LoginController::Options& options) { login_options_ = options; }

  void ShowLogin() { ShowLoginForEmail(std::nullopt, std::nullopt); }
  void ShowLoginForEmail(const OptionalString& email, const OptionalString& company_id);
  // The running container is replaced by one for `multi_account` (none or
  // no accounts: the sign-in window opens instead).
  void StartApplicationWithMultiAccount(const std::optional<MultiAccount>& multi_account,
                                        bool wipe_database);
  void LoginControllerReceivedAccount(const Account& account,
                                      const OptionalString& multi_account_id,
                                      const std::optional<Host>& host) override;
  void LoginControllerClosing() override;
  void InitialDownload();
  void InitialDownloadForUserId(const std::string& user_id);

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
  void DatabaseWriteErrorConfirm();

  // --- Clean-up prompts (application_delegate_wipe.cc) ------------------------------

  // Start-up with Command held: true when the stores are to be wiped.
  bool PromptToWipeDatabaseOnStartup();
  // The defaults, the data folder (stores, Spotlight index) and the caches
  // (but crash reports and the runtime folder); the secret store stays.
  void ClearEditsAndSettings();
  void PromptToSwitchAccount();

 private:
  class TearDown;

  void SetApplication(std::unique_ptr<Application> application);
  void CloseLoginWindow();
  void ShowInitialDownloadFailure(bool had_container);
  void AnswerInitialDownloadFailure(int response, bool had_container);
  static void ClearCookiesOf(const std::vector<std::string>& web_base_urls);
  // The engine owner of `user_id`, or none (logged) when it is signed out.
  bool HasEngineOwner(const std::string& user_id) const;
  // The fallback for a user without an engine owner.
  void OpenFallbackWindowFor(const std::string& user_id);
  static void BringForward(BrowserController* controller);

  BrowserController::Services window_services_;
  Syncer::Services account_services_;
  LoginController::Options login_options_;
  std::unique_ptr<Application> application_;
  std::unique_ptr<LoginController> login_controller_;
  std::unique_ptr<platform::Alert> alert_;
  OptionalString user_id_to_restore_launch_state_on_next_login_;
  SignOutNotifications* sign_out_notifications_ = nullptr;
  platform::WeakPtrFactory<ApplicationDelegate> weak_factory_{this};
};

#endif  // DESKTOP_MAC_DESKTOP_APPLICATION_APPLICATION_DELEGATE_H_
