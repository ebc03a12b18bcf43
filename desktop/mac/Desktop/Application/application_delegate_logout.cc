// Signing out: every account (asked by the user or by the servers) or one,
// the tear-down in its fixed order, cookies and caches, and the alert of a
// failed database write.

#include <utility>

#include "cocoa/Core/deployment.h"
#include "cocoa/Core/host.h"
#include "cocoa/Core/localization.h"
#include "desktop/mac/Desktop/Application/application_delegate.h"
#include "desktop/mac/Desktop/Application/cache_directory.h"
#include "desktop/mac/Desktop/Application/sign_out.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/guarded_delete.h"
#include "desktop/mac/Desktop/Core/multi_account.h"
#include "desktop/mac/Desktop/Core/persistent_settings.h"
#include "desktop/mac/Desktop/WebView/content_views.h"
#include "platform/alert.h"
#include "platform/cookie_store.h"
#include "platform/folders.h"
#include "platform/platform.h"
#include "platform/secret_store.h"
#include "platform/web_context.h"
#include "platform/window.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/storage.h"

namespace {

std::string Translate(std::string_view key) {
  return Localization::instance()->Translate(key);
}

// Removes the named items themselves, wherever the secret store keeps them
// (the keyring or its fallback file): emptied items would still name the
// program's stores there.
void DeleteSecretItems(std::initializer_list<const char*> names) {
  // A failed delete is logged and the loop goes on, so one stubborn item does not keep the rest in
  // the store. Results other than kFailed pass without a log line.
  platform::SecretStore* store = platform::Platform::Current()->secret_store();
  for (const char* name : names) {
    if (store->Delete(PersistentSettings::ServiceName(), name) ==
        platform::SecretResult::kFailed) {
      LOG(ERROR) << "Could not remove the secret item " << name;
    }
  }
}

// Wiping a store throws its local edits away; the loss is logged.
void WarnOfUnsavedObjects(const Application& container) {
  for (const auto& [user_id, syncer] : container.syncers()) {
    syncer::Database* database = syncer->database();
    // A syncer without a database has no edits to lose, so it is passed over.
    if (database == nullptr) continue;
    size_t dirty = 0;
    // The callback just counts. A false result means the walk stopped short, so the partial count
    // is left out of the warning below.
    const bool complete = database->storage()->EnumerateDirtyObjectIds(
        nullptr, [&dirty](const std::string&) { ++dirty; });
    if (!complete) {
      LOG(WARN) << "Wiping the store of " << user_id
                << "; its unsaved objects could not be counted";
    } else if (dirty > 0) {
      LOG(WARN) << "Wiping the store of " << user_id << " with " << dirty
                << " unsaved objects";
    }
  }
}

}  // namespace

// The steps over this delegate's container, windows and stores.
class ApplicationDelegate::TearDown : public SignOutSteps {
 public:
  // The web origins are taken first: the host is gone once its store is.
  explicit TearDown(ApplicationDelegate* delegate)
      : delegate_(delegate), web_base_urls_(Application::HostInstance().all_web_base_urls()) {}

  void WipeSpotlight() override {
    // There may be no container to work on, so the steps that can do without one test for it. With
    // none, the step does nothing and the tear-down goes on.
    if (container()) container()->WipeSpotlight();
  }
  void StopUpdating() override {
    if (container()) container()->StopUpdating();
  }
  void StopQueues() override {
    if (container()) container()->StopQueues();
  }
  void CloseWindowsExceptLogin() override { delegate_->CloseAllWindowsIncludingLogin(false); }
  bool HasStoredAccounts() const override {
    // With no container the answer is false, the same as for a container whose account list is
    // empty.
    return container() && !container()->multi_account().accounts()->empty();
  }
  void MarkStoresForWipe() override {
    // The container is dereferenced without a test, so this step must run while one exists; a true
    // answer from HasStoredAccounts is proof of that. The unsaved objects are counted before the
    // wipe is requested.
    WarnOfUnsavedObjects(*container());
    // This sets a flag on the container for use at closing, so it has to come before
    // ReleaseContainer drops the container.
    container()->set_wipe_database_on_close(true);
  }
  void ClearHostStore() override {
    SecretSettingsStore secrets;
    // The secrets object is a local that lasts for this call. Clearing comes before the delete, so
    // an item left emptied by the clearing is removed as well.
    Host::ClearDiskCache(&secrets);
    DeleteSecretItems({"Host"});
  }
  void ClearAccountStore() override {
    MultiAccount::ClearDiskCache();
    // Two items go here, against one for the host. As there, they are deleted after the disk cache
    // is cleared and not before.
    DeleteSecretItems({"MultiAccount", "Account"});
  }
  void ClearCacheDirectory() override { CacheDirectory::ClearCacheDirectory(); }
  void ReleaseContainer() override { delegate_->SetApplication(nullptr); }
  // This uses the origins saved by the constructor and not ClearCookies(), which would ask the
  // host again after its store may have been cleared.
  void ClearCookies() override { ClearCookiesOf(web_base_urls_); }

 private:
  // The pointer is read afresh for each step, so a step that runs after ReleaseContainer does not
  // hold on to the old container.
  Application* container() const { return delegate_->application_.get(); }

  ApplicationDelegate* const delegate_;
  // The list is held by value, so it stays usable when the host it came from is gone.
  const std::vector<std::string> web_base_urls_;
};

void ApplicationDelegate::LogoutAndClearCookies(bool clear_cookies, bool clear_database) {
  LOG(INFO) << "Signing out every account";
  // The steps object lives on the stack for this one run. The cookie callbacks started through it
  // capture their own copies and never refer back to it.
  TearDown steps(this);
  RunSignOutTearDown(&steps, clear_cookies, clear_database);
}

void ApplicationDelegate::Logout() {
  // Cookies and databases both go here, while ApplicationShouldSignOutAndWipeDatabase leaves the
  // cookies alone and lets its caller decide about the databases.
  LogoutAndClearCookies(true, true);
  // The badge and notifications are handled between the tear-down and the restart, when the old
  // accounts are out and nothing new has started.
  if (sign_out_notifications_) {
    sign_out_notifications_->UpdateDockBadge();
    sign_out_notifications_->ClearAllNotifications();
  }
  StartApplicationWithMultiAccount(std::nullopt, false);
}

void ApplicationDelegate::ApplicationShouldSignOutAndWipeDatabase(bool wipe) {
  // The cookies stay, and wipe decides whether the databases go. The rest follows the same order
  // as Logout.
  LogoutAndClearCookies(false, wipe);
  if (sign_out_notifications_) {
    sign_out_notifications_->UpdateDockBadge();
    sign_out_notifications_->ClearAllNotifications();
  }
  StartApplicationWithMultiAccount(std::nullopt, false);
}

void ApplicationDelegate::LogoutForUser(const std::string& user_id) {
  // An unknown user, or no container at all, ends the call here, before windows, cookies or
  // folders are touched.
  if (!application_ || !application_->SyncerForUserId(user_id)) {
    LOG(WARN) << "Sign-out of " << user_id << ", who is not signed in";
    return;
  }
  LOG(INFO) << "Signing out " << user_id;
  // The container drops the account first, and its windows, cookies, files and notifications
  // follow.
  application_->LogoutForUser(user_id);
  BrowserController::CloseWindowsForUserId(user_id);
  // Cookies are picked by web origin and not by account, so this covers the host's whole list of
  // origins even though one user is leaving.
  ClearCookies();
  // The account's file cache; its name comes from the user id.
  const std::string caches = platform::Platform::Current()->folders().caches;
  // The parent folder is passed along with the full path. With caches "/c" and user "U1" the call
  // gets "/c" and "/c/U1".
  RemoveFolderInside(caches, caches + "/" + user_id);
  if (sign_out_notifications_) {
    sign_out_notifications_->UpdateDockBadge();
    sign_out_notifications_->ClearNotificationsForUserId(user_id);
  }
  if (window_services_.content_views) {
    window_services_.content_views->UpdateLinkedAccountData(user_id);
  }
}

void ApplicationDelegate::CloseAllWindowsIncludingLogin(bool including_login) {
  platform::Application* app = platform::Application::SharedIfAny();
  if (app == nullptr) return;
  // Without a login controller this is null, which matches no window in the list, so every window
  // is closed even when the login window was to be spared.
  platform::Window* login = login_controller_ ? login_controller_->window() : nullptr;
  // Closing changes the list.
  const std::vector<platform::Window*> windows = app->windows();
  for (platform::Window* window : windows) {
    if (!including_login && window == login) continue;
    window->Close();
  }
}

void ApplicationDelegate::ClearCookies() {
  // The origins are read at the time of the call, so the host must still be set up. The full
  // tear-down calls ClearCookiesOf with its saved list instead.
  ClearCookiesOf(Application::HostInstance().all_web_base_urls());
}

void ApplicationDelegate::ClearCookiesOf(const std::vector<std::string>& web_base_urls) {
  platform::CookieStore* cookies = platform::WebContext::Current()->shared_cookie_store();
  for (const std::string& url : web_base_urls) {
    // The answer comes through a callback, so the address and the store pointer are captured by
    // value. A failed read for one address is logged and the others are still worked through.
    cookies->GetCookies(url, [cookies, url](bool ok, std::vector<platform::Cookie> found) {
      if (!ok) {
        LOG(ERROR) << "Could not read the cookies of " << url << " to clear them";
        return;
      }
      for (const platform::Cookie& cookie : found) {
        // The name is copied into the callback because the cookie belongs to the found list, which
        // may be gone by the time the deletion reports back.
        cookies->DeleteCookie(cookie, [name = cookie.name](bool deleted) {
          if (!deleted) LOG(ERROR) << "Could not delete the cookie " << name;
        });
      }
    });
  }
}

void ApplicationDelegate::ClearAllWebKitCookies() {
  // This empties the whole shared store, whatever the origin, while ClearCookies keeps to the
  // host's web origins.
  platform::WebContext::Current()->shared_cookie_store()->DeleteAllCookies([](bool deleted) {
    if (!deleted) LOG(ERROR) << "Could not delete every cookie";
  });
}

void ApplicationDelegate::WipeSpotlight() {
  if (application_) application_->WipeSpotlight();
}

void ApplicationDelegate::Crash() {
  LOG(ERROR) << "Crashing on request";
  __drux_abort__();
}

void ApplicationDelegate::InstallSignOutActions() {
  using Sender = platform::UserInterfaceItem*;
  SetAction("clearAllWebKitCookies", [this](Sender) { ClearAllWebKitCookies(); });
  SetAction("clearCacheDirectory", [](Sender) { CacheDirectory::ClearCacheDirectory(); });
  SetAction("wipeSpotlight", [this](Sender) { WipeSpotlight(); });
  SetAction("wipeDatabaseConfirm", [this](Sender) { WipeDatabaseConfirm(); });
  SetAction("crash", [](Sender) { Crash(); });
}

void ApplicationDelegate::DatabaseWriteErrorConfirm() {
  platform::Alert alert;
  alert.style = platform::AlertStyle::kCritical;
  alert.message_text = Translate("Critical Error");
  // Two translated pieces are joined around the support address, which is not translated. The
  // spaces are added here, so the translated strings need none at their ends.
  alert.informative_text =
      Translate("We could not write the latest changes to the database. Please quit the app "
                "and contact") +
      " " + Deployment::Current().support_email + " " + Translate("if this error persists.");
  alert.AddButton(Translate("Quit"));
  // There is a single button, so the result is not looked at and the code goes straight on to
  // quit.
  alert.RunModal();
  if (platform::Application* app = platform::Application::SharedIfAny()) app->Terminate();
}
