/*
 * Builds the object graph the desktop program runs on and joins its layers through one adapter
 * object. The constructor makes the adapter first, hands it to the web view, window and account
 * layers as their service interfaces, and gives it the delegate once that exists. Calls from a
 * page or an engine then enter through the adapter, which passes them to the delegate, to the
 * user's engine owner, or to a process-wide instance looked up at the time of the call. The
 * Spotlight index can be closed and reopened while the program runs, and the delegate's copy of
 * the account services is rewritten each time so that its index pointer matches.
 */
#include "desktop/mac/Desktop/Application/program_services.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "cocoa/Core/file_url.h"
#include "desktop/mac/Desktop/Application/application_delegate.h"
#include "desktop/mac/Desktop/Application/account_restarter.h"
#include "desktop/mac/Desktop/Application/file_importer.h"
#include "desktop/mac/Desktop/Application/files_cpu_profiles.h"
#include "desktop/mac/Desktop/Application/incoming_routes.h"
#include "desktop/mac/Desktop/Application/sign_out.h"
#include "desktop/mac/Desktop/Browser/browser_controller.h"
#include "desktop/mac/Desktop/Core/accounts_delegate.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/Core/url_protocols.h"
#include "desktop/mac/Desktop/Core/web_request_accounts.h"
#include "desktop/mac/Desktop/Files/debug_url_opener.h"
#include "desktop/mac/Desktop/Files/download_manager.h"
#include "desktop/mac/Desktop/Login/login_controller.h"
#include "desktop/mac/Desktop/Notifications/download_notices.h"
#include "desktop/mac/Desktop/Notifications/object_notifications_manager.h"
#include "desktop/mac/Desktop/PageWindows/page_windows.h"
#include "desktop/mac/Desktop/Spotlight/drux_spotlight_indexers.h"
#include "desktop/mac/Desktop/Watchers/health_monitor.h"
#include "desktop/mac/Desktop/WebView/content_view.h"
#include "desktop/mac/Desktop/WebView/content_view_services.h"
#include "desktop/mac/Desktop/WebView/content_views.h"
#include "platform/application.h"
#include "platform/url.h"
#include "platform/web_context.h"
#include "syncer/core/base/log.h"

namespace {

using OptionalString = std::optional<std::string>;

// Turns the empty string into "no value", for callers that pass plain strings to an interface
// taking optionals: "" becomes nullopt and "abc" stays "abc".
OptionalString NonEmpty(const std::string& text) {
  return text.empty() ? std::nullopt : OptionalString(text);
}

// The engine owner of `user_id`; none (logged) without a container or when
// the user is not signed in.
std::shared_ptr<Syncer> OwnerFor(const std::string& user_id, const char* what) {
  Application* application = Application::instance();
  // The shared pointer keeps the engine owner alive for as long as the caller holds it, so a
  // sign-out in the meantime can't destroy it under the call.
  std::shared_ptr<Syncer> syncer =
      application ? application->SharedSyncerForUserId(user_id) : nullptr;
  // Both causes, no container and an unknown user, end here with one log line; `what` serves only
  // to name the failed action in it.
  if (!syncer) LOG(ERROR) << what << ": no engine owner for user " << user_id;
  return syncer;
}

// Copies the fields that printing and exporting have in common. The file type and table id are
// left out, because ExportToFile passes them as arguments of their own.
Syncer::DocumentRequest RequestFor(const DocumentConversion& document) {
  Syncer::DocumentRequest request;
  request.document_id = document.document_id;
  request.secret_path = document.secret_path;
  request.document_html = document.document_html;
  request.print_options = document.print_options;
  request.print_options_binary = document.print_options_binary;
  request.blob_ids = document.blob_ids;
  return request;
}

}  // namespace

// Every interface the program supplies, each answered by the delegate, the
// container or the download manager. The delegate is set once it is made.
class ProgramServices::Adapters : public AccountsDelegate,
                                  public ContentViewAccountActions,
                                  public ContentViewFileActions,
                                  public ContentViewDownloads,
                                  public CpuProfiler,
                                  public ContentViewsDelegate,
                                  public IncomingRoutes,
                                  public SignOutNotifications,
                                  public DownloadNotices,
                                  public DownloadNotifier,
                                  public AutomaticCpuProfileUploader,
                                  public FileImporter,
                                  public AccountRestarter {
 public:
  // A setter rather than a constructor argument, since the delegate is made later from content
  // views that already point at this object.
  void set_delegate(ApplicationDelegate* delegate) { delegate_ = delegate; }
  void set_url_protocols(URLProtocols* protocols) { protocols_ = protocols; }

  OptionalString ActiveUserId() const {
    // The web view accounts hold a callback to this method from before the delegate is set, so a
    // call in that interval answers "no active user" instead of using a null pointer.
    return delegate_ ? delegate_->ActiveUserId() : std::nullopt;
  }

  // AccountsDelegate (and SignOutNotifications for the badge). The badge is
  // asked for whenever the accounts change (a container starts, an account
  // is added or signed out) and after each change set: the web views' claim
  // data follows the signed-in accounts from there (unchanged data is not
  // sent again).
  void UpdateDockBadge() override {
    // The delegate is used unchecked here and in the other forwarding methods, so they may run
    // only after set_delegate(); ActiveUserId() is the one that allows for an earlier call.
    delegate_->UpdateDockBadge();
    if (protocols_) protocols_->PublishClaimData();
  }
  void ClearSeenNotifications(const syncer::ChangesData& changes,
                              const std::string& user_id) override {
    delegate_->ClearSeenNotifications(changes, user_id);
  }
  void ShowNotification(const platform::UserNotification& notification,
                        const std::string& object_id, double expiration_seconds,
                        const OptionalString& image_path) override {
    delegate_->ShowNotification(notification, object_id, expiration_seconds, image_path);
  }
  // Static on BrowserController, so this one needs no delegate.
  void SaveLaunchState() override { BrowserController::SaveLaunchState(); }
  void SetUserIdToRestoreLaunchStateOnNextLogin(const std::string& user_id) override {
    delegate_->set_user_id_to_restore_launch_state_on_next_login(user_id);
  }
  void LogoutForUser(const std::string& user_id, AccountsDelegate::Database database) override {
    Application* application = Application::instance();
    // Taken before the sign-out, while the container can still find the user's owner. With kKeep
    // the pointer outlives the delegate's call, the wipe mark is set and then cleared, and the
    // owner is let go when this method returns. With kWipe, or with no container, it is null and
    // whatever the sign-out decided stands.
    std::shared_ptr<Syncer> kept = database == AccountsDelegate::Database::kKeep && application
                                       ? application->SharedSyncerForUserId(user_id)
                                       : nullptr;
    delegate_->LogoutForUser(user_id);
    // Signing out marks the store for wiping when its owner goes; the owner
    // is still held here, so the mark can be taken back before it goes.
    if (kept) kept->set_wipe_database_on_close(false);
  }
  void ApplicationShouldSignOutAndWipeDatabase(bool wipe) override {
    delegate_->ApplicationShouldSignOutAndWipeDatabase(wipe);
  }

  // ContentViewAccountActions.
  void Logout() override { delegate_->Logout(); }
  // The page's form of sign-out has no database choice, so nothing here takes the wipe mark back,
  // unlike the two-argument overload above.
  void LogoutForUser(const std::string& user_id) override { delegate_->LogoutForUser(user_id); }
  void OpenDefaultWindowForUserId(const std::string& user_id) override {
    delegate_->OpenDefaultWindowForUserId(user_id);
  }
  void SetMultiAccountId(const std::string& multi_account_id) override {
    Application* application = Application::instance();
    if (!application) {
      LOG(ERROR) << "Multi-account id " << multi_account_id << " arrived with no accounts running";
      return;
    }
    application->SetMultiAccountId(multi_account_id);
  }
  void ShowLoginForEmail(const OptionalString& email, const OptionalString& company_id) override {
    delegate_->ShowLoginForEmail(email, company_id);
  }

  // ContentViewFileActions.
  void PrintDocument(const std::string& user_id, const DocumentConversion& document,
                     platform::Window* window, ContentViewFileActions::Done done) override {
    std::shared_ptr<Syncer> syncer = OwnerFor(user_id, "Print");
    // The callback runs inside this call, before PrintDocument returns, so a caller must be ready
    // to hear failure synchronously. ExportToFile does the same.
    if (!syncer) return done(false);
    // `done` is moved only on this path; the early return above has to come first, while it is
    // still callable.
    syncer->PrintDocument(RequestFor(document), window, std::move(done));
  }
  void ExportToFile(const std::string& user_id, const DocumentConversion& document,
                    platform::Window*, ContentViewFileActions::Done done) override {
    std::shared_ptr<Syncer> syncer = OwnerFor(user_id, "Export");
    if (!syncer) return done(false);
    // The window argument is unnamed because exporting makes no use of it; the request alone
    // describes the job.
    syncer->ExportToFileType(document.file_type, RequestFor(document), document.table_id,
                             std::move(done));
  }
  void ImportFileToFolder(const OptionalString& folder_id, const std::string& user_id,
                          ImportDone done) override {
    // No engine owner is looked up here: the delegate takes over both the request and the duty to
    // call `done`.
    delegate_->ImportFileToFolder(folder_id, user_id, std::move(done));
  }

  // ContentViewDownloads.
  void DownloadBlob(const std::string& hash, const std::string& thread_id,
                    const OptionalString& secret_path, const OptionalString& name,
                    const std::string& user_id) override {
    DownloadManager* manager = DownloadManager::instance();
    if (!manager) {
      LOG(ERROR) << "Download of thread " << thread_id << " asked for with no download manager";
      return;
    }
    manager->DownloadBlob(hash, thread_id, secret_path, name, user_id);
  }

  // CpuProfiler.
  bool Available() const override { return files_cpu_profiles::Available(); }
  void ProfileCpu(double seconds, CpuProfiler::Done done) override {
    files_cpu_profiles::ProfileProgram(seconds, std::move(done));
  }
  void ProfileCpuForProcess(int pid, double seconds, CpuProfiler::Done done) override {
    files_cpu_profiles::ProfileProcess(pid, seconds, std::move(done));
  }

  // ContentViewsDelegate.
  void HandleDruxUrl(const std::string& url) override { delegate_->HandleDruxUrl(url); }
  void DownloadExternalFile(const std::string& url) override {
    // Looked up on each call and not stored, since the manager isn't owned here and may be absent.
    DownloadManager* manager = DownloadManager::instance();
    if (!manager) {
      // Logs the length of the link and not its text, so the address stays out of the log.
      LOG(ERROR) << "External download of " << url.size()
                 << " characters' link asked for with no download manager";
      return;
    }
    manager->DownloadExternalFile(url);
  }
  void DebugReloadContentView(ContentView* view, const std::string& object_id) override {
    // An empty object id means that there is no object to name, which the delegate expects as
    // nullopt.
    delegate_->DebugReloadContentView(view, NonEmpty(object_id));
  }

  // IncomingRoutes.
  void BrowserLoginReturned(const platform::Url& url) override {
    // The sign-in window exists only while someone is signing in, so a link may come back after it
    // has gone. It is then dropped, and no new window is opened for it.
    LoginController* login = delegate_->login_controller();
    if (!login) {
      LOG(ERROR) << "A browser sign-in came back with no sign-in window; dropped";
      return;
    }
    login->GoogleLogin(url.spec());
  }
  void OpenDogfoodUrl(const platform::Url& url) override {
    DebugURLOpener::ForProgram().HandleURL(url);
  }
  void ImportFile(const std::string& path, const std::string& user_id) override {
    // The delegate imports by URL while the incoming route supplies a path. A path that can't be
    // converted ends the import here, and only its length is logged.
    const std::optional<platform::Url> url = FileUrl::ForPath(path);
    if (!url) {
      LOG(ERROR) << "A file of " << path.size() << " characters' path has no file URL; "
                 << "not imported for user " << user_id;
      return;
    }
    delegate_->ImportFileUrl(*url, user_id);
  }
  void PromptToSwitchAccount() override { delegate_->PromptToSwitchAccount(); }

  // SignOutNotifications.
  void ClearAllNotifications() override {
    // Without a notifications manager the call does nothing and logs nothing; the same holds for
    // clearing a single user's notifications below.
    if (ObjectNotificationsManager* manager = delegate_->object_notifications_manager()) {
      manager->ClearAllNotifications();
    }
  }
  void ClearNotificationsForUserId(const std::string& user_id) override {
    if (ObjectNotificationsManager* manager = delegate_->object_notifications_manager()) {
      manager->ClearNotificationsForUserId(user_id);
    }
  }

  // DownloadNotices.
  bool HandleNotificationActivation(const platform::UserNotification& notification) override {
    // Static, so a click on a notice can be handled even when there is no download manager
    // instance, unlike the download requests above.
    return DownloadManager::HandleNotificationActivation(notification);
  }

  // DownloadNotifier.
  void ShowDownloadNotification(const platform::UserNotification& notification,
                                const std::string& object_id,
                                double expiration_seconds) override {
    // Checked here so that a lost download notice leaves a line in the log naming its object.
    if (!delegate_->object_notifications_manager()) {
      LOG(ERROR) << "Download notice for " << object_id << " with no notification center";
      return;
    }
    delegate_->ShowNotification(notification, object_id, expiration_seconds, std::nullopt);
  }

  // AutomaticCpuProfileUploader.
  void UploadCpuProfileFromAutomaticTrigger(
      const CpuProfileAutomaticTriggerData& trigger) override {
    platform::Application* app = platform::Application::SharedIfAny();
    // Each step can be missing: the application, its main window, a controller for that window, or
    // the controller's content view. The first gap leads to the skip below, logged as INFO because
    // running without a main window is an ordinary state.
    BrowserController* controller =
        app && app->main_window() ? BrowserController::ForWindow(app->main_window()) : nullptr;
    if (!controller || !controller->content_view()) {
      LOG(INFO) << "Automatic CPU profile skipped: no main window to upload it";
      return;
    }
    ContentViewCpuProfileAutomaticTriggerData data;
    data.cpu_use_percent = trigger.cpu_use_percent;
    // The page's data carries a 32-bit count, so the value is narrowed explicitly.
    data.window_count = static_cast<int32_t>(trigger.window_count);
    data.app_uptime = trigger.app_uptime;
    controller->content_view()->UploadCpuProfileFromAutomaticTrigger(data);
  }

  // FileImporter.
  void ImportFile() override { delegate_->ImportFile(); }

  // AccountRestarter.
  void CloseAllWindowsIncludingLogin() override { delegate_->CloseAllWindowsIncludingLogin(true); }
  void DatabaseWriteErrorConfirm() override { delegate_->DatabaseWriteErrorConfirm(); }
  void ReleaseApplication() override { delegate_->ReleaseApplication(); }
  void StartApplication(const std::optional<MultiAccount>& multi_account,
                        bool wipe_database) override {
    delegate_->StartApplicationWithMultiAccount(multi_account, wipe_database,
                                                /*consume_launch_state=*/false);
  }

 private:
  ApplicationDelegate* delegate_ = nullptr;
  URLProtocols* protocols_ = nullptr;
};

// The order of the steps matters: each layer takes raw pointers to those made before it. The
// adapter comes first because nearly everything below refers to it.
ProgramServices::ProgramServices() : adapters_(std::make_unique<Adapters>()) {
  // The callback asks the adapter each time it is called, so it follows the active user and isn't
  // fixed at what was true during construction.
  web_view_accounts_ = std::make_unique<WebViewAccounts>(
      [adapters = adapters_.get()] { return adapters->ActiveUserId(); });
  // Current() is dereferenced at once, so a web context must be installed before this constructor
  // runs.
  url_protocols_ = std::make_unique<URLProtocols>(
      platform::WebContext::Current()->http_routing(), web_view_accounts_.get());
  url_protocols_->Register();
  adapters_->set_url_protocols(url_protocols_.get());
  // Must come before the account services are filled in below, which copy spotlight_.get(); opened
  // later, the index would reach them as null.
  OpenDocumentIndex();

  ContentViews::Services views;
  views.protocols = url_protocols_.get();
  views.web_view_accounts = web_view_accounts_.get();
  // One adapter object stands behind six of these pointers, each converted to a different base
  // class.
  views.accounts = adapters_.get();
  views.delegate = adapters_.get();
  views.account_actions = adapters_.get();
  views.file_actions = adapters_.get();
  views.downloads = adapters_.get();
  views.profiler = adapters_.get();
  content_views_ = std::make_unique<ContentViews>(views);
  PageWindows::Install(content_views_.get());

  BrowserController::Services windows;
  windows.content_views = content_views_.get();
  delegate_ = std::make_unique<ApplicationDelegate>(windows);
  // From here on the adapter's forwarding methods can be called. It is done before the delegate
  // receives the adapter as its own service, so no call can come back to an adapter without a
  // delegate.
  adapters_->set_delegate(delegate_.get());

  Syncer::Services accounts;
  accounts.accounts_delegate = adapters_.get();
  accounts.windows = content_views_->windows();
  accounts.spotlight = spotlight_.get();
  // The delegate itself supplies the file services, so this struct can be completed only after the
  // delegate is made, and is handed over separately.
  accounts.files = delegate_.get();
  delegate_->set_account_services(accounts);
  delegate_->SetIncomingRoutes(adapters_.get());
  delegate_->set_sign_out_notifications(adapters_.get());
  delegate_->SetDownloadNotices(adapters_.get());
  delegate_->set_file_importer(adapters_.get());
  delegate_->set_account_restarter(adapters_.get());
  delegate_->set_cpu_profile_uploader(adapters_.get());
  // Lets the delegate call back to close and reopen the index, for example around removing the
  // data folder that holds it.
  delegate_->set_document_index_holder(this);
}

// Defined here because the header only forward-declares the member types, and unique_ptr needs
// them complete to delete them. Members go in reverse order of declaration: the delegate first,
// then the content views, the index, the protocols and the accounts, with the adapter last.
ProgramServices::~ProgramServices() = default;

void ProgramServices::OpenDocumentIndex() {
  // A first run has no data folder yet, and the document index lives in it.
  std::error_code error;
  // With an error code passed in, a failure is reported instead of thrown, and a folder that
  // already exists is not an error. After a failure the index is still tried.
  std::filesystem::create_directories(Application::Directory(), error);
  if (error) LOG(ERROR) << "Could not make the data folder: " << error.message();
  spotlight_ = DruxSpotlightIndexers::Open(Application::Directory());
}

// The index moves into a local, which leaves spotlight_ null; that null is what the delegate is
// given. The local is destroyed on return, so the index closes only after the delegate's pointer
// to it has been replaced.
void ProgramServices::CloseDocumentIndex() {
  // The delegate lets go of it before it closes.
  const std::unique_ptr<DruxSpotlightIndexers> closing = std::move(spotlight_);
  GiveDelegateDocumentIndex();
}

void ProgramServices::ReopenDocumentIndex() {
  // Expects CloseDocumentIndex() to have run. Otherwise the new index would be opened while the
  // old one is still held, as the assignment releases the old one only afterwards.
  OpenDocumentIndex();
  GiveDelegateDocumentIndex();
}

void ProgramServices::GiveDelegateDocumentIndex() {
  // Copies the whole set, changes one pointer and writes it back, so the accounts delegate,
  // windows and files set by the constructor are kept. The pointer is null while the index is
  // closed.
  Syncer::Services accounts = delegate_->account_services();
  accounts.spotlight = spotlight_.get();
  delegate_->set_account_services(accounts);
}

// Kept out of the header because converting to the interface needs the full definition of
// Adapters. The pointer is still owned by this object and is valid only during its lifetime.
DownloadNotifier* ProgramServices::download_notifier() const { return adapters_.get(); }

AutomaticCpuProfileUploader* ProgramServices::cpu_profile_uploader() const {
  return adapters_.get();
}
