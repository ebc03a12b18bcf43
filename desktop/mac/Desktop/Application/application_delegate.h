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
// Links, files and activities from outside (application_delegate_urls.cc)
// become launch items: queued until start-up has made its first windows,
// opened at once afterwards. Their ids are outside input: anything but the
// id alphabet in the lengths of its form is refused with a WARN line that
// gives only the length.
//
// Thread contract: main thread only. Seeds and signal counts run on the
// account's operation queue and come back on the main loop; so do link
// resolutions, whose answers reach the delegate only while it lives.

#ifndef DESKTOP_MAC_DESKTOP_APPLICATION_APPLICATION_DELEGATE_H_
#define DESKTOP_MAC_DESKTOP_APPLICATION_APPLICATION_DELEGATE_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/mac/Desktop/Browser/browser_controller.h"
#include "desktop/mac/Desktop/Browser/browser_window_opener.h"
#include "desktop/mac/Desktop/Browser/launch_state.h"
#include "platform/application.h"
#include "platform/weak_ptr.h"

class ContentViews;
class IncomingRoutes;
struct ParsedDruxUrl;

class ApplicationDelegate : public platform::ApplicationDelegate, public BrowserWindowOpener {
 public:
  using OptionalString = std::optional<std::string>;

  // Without content views no window can be made.
  ApplicationDelegate() = default;
  explicit ApplicationDelegate(const BrowserController::Services& window_services);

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

  // --- Links, files and activities from outside -----------------------------------

  // Not owned; null drops what only they take (logged).
  void SetIncomingRoutes(IncomingRoutes* routes) { incoming_routes_ = routes; }

  // The platform's get-URL entry: "drux" and "drux-login" (exactly so
  // written), and web links, which reach this program only by its command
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

 private:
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
  IncomingRoutes* incoming_routes_ = nullptr;
  platform::WeakPtrFactory<ApplicationDelegate> weak_factory_{this};
};

#endif  // DESKTOP_MAC_DESKTOP_APPLICATION_APPLICATION_DELEGATE_H_
