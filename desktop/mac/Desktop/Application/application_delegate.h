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
// Its file operations (application_delegate_files.cc) save converted
// documents, print them, and import files into folders and new windows.
//
// Thread contract: main thread only. Seeds, signal counts and imports run
// on the account's operation queue and come back on the main loop.

#ifndef DESKTOP_MAC_DESKTOP_APPLICATION_APPLICATION_DELEGATE_H_
#define DESKTOP_MAC_DESKTOP_APPLICATION_APPLICATION_DELEGATE_H_

#include <functional>
#include <optional>
#include <string>

#include "desktop/mac/Desktop/Browser/browser_controller.h"
#include "desktop/mac/Desktop/Browser/browser_window_opener.h"
#include "desktop/mac/Desktop/Core/document_files_delegate.h"
#include "platform/application.h"

class ContentViews;

namespace platform {
class Url;
}  // namespace platform

class ApplicationDelegate : public platform::ApplicationDelegate,
                            public BrowserWindowOpener,
                            public DocumentFilesDelegate {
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

 private:
  // The engine owner of `user_id`, or none (logged) when it is signed out.
  bool HasEngineOwner(const std::string& user_id) const;
  // The fallback for a user without an engine owner.
  void OpenFallbackWindowFor(const std::string& user_id);
  static void BringForward(BrowserController* controller);

  BrowserController::Services window_services_;
};

#endif  // DESKTOP_MAC_DESKTOP_APPLICATION_APPLICATION_DELEGATE_H_
