// The content views of the process: the registry every window's content
// view joins while it lives (a WindowRegistry, through which the engine
// owners' delegates reach the windows), the warmed web view new windows
// take, and what the views ask of the application delegate. The program
// makes one and hands windows() to the account container; tests make their
// own.
//
// Broadcasts build their message once and encode it once: each receiving
// window runs the same script text.
//
// A window's controller owns its content view until the window is gone;
// a view whose window is closing is then kept here, still registered and
// heard by its page, until its close ends (ContentView::WindowWillClose).
//
// Thread contract: main thread only; no locks.

#ifndef DESKTOP_MAC_DESKTOP_WEBVIEW_CONTENT_VIEWS_H_
#define DESKTOP_MAC_DESKTOP_WEBVIEW_CONTENT_VIEWS_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop/mac/Desktop/Core/window_registry.h"
#include "desktop/mac/Desktop/WebView/content_view_manager.h"
#include "desktop/mac/Desktop/WebView/content_web_view.h"
#include "desktop/mac/Desktop/WebView/content_web_view_cache_warmer.h"
#include "platform/weak_ptr.h"

class AccountsDelegate;
class ContentView;
class ContentViewAccountActions;
class ContentViewDownloads;
class ContentViewFileActions;
class CpuProfiler;
class WebViewAccounts;

namespace platform {
class Presentation;
}  // namespace platform

namespace syncer {
class ChangesData;
}  // namespace syncer

// What content views ask of the application delegate beyond their web
// views' needs.
class ContentViewsDelegate : public ContentWebViewShell {
 public:
  // Rebuilds the window's start options for `object_id` and loads them
  // (LoadWithInitOptions), after a crashed or reloaded page.
  virtual void DebugReloadContentView(ContentView* view, const std::string& object_id) = 0;
};

class ContentViews {
 public:
  struct Services {
    // Scheme handlers of the web views; none: no program scheme is served.
    URLProtocols* protocols = nullptr;
    // Told which account each window's web view shows; may be null.
    WebViewAccounts* web_view_accounts = nullptr;
    // The application delegate's halves; either may be null.
    ContentViewsDelegate* delegate = nullptr;
    AccountsDelegate* accounts = nullptr;
    // What the windows' pages and menus ask of the rest of the program
    // (content_view_services.h); a null one makes its requests fail.
    ContentViewAccountActions* account_actions = nullptr;
    ContentViewFileActions* file_actions = nullptr;
    ContentViewDownloads* downloads = nullptr;
    CpuProfiler* profiler = nullptr;
  };

  explicit ContentViews(const Services& services);
  ~ContentViews();

  ContentViews(const ContentViews&) = delete;
  ContentViews& operator=(const ContentViews&) = delete;

  const Services& services() const { return services_; }
  WindowRegistry* windows() { return &windows_; }
  ContentWebViewCacheWarmer* warmer() { return &warmer_; }
  // The live views, in the order they were made.
  const std::vector<ContentView*>& views() const { return views_; }
  platform::WeakPtr<ContentViews> GetWeakPtr() { return weak_factory_.GetWeakPtr(); }
  // The leak alert stays up while the registry lives; a new one replaces it.
  void KeepLeakAlert(std::unique_ptr<platform::Presentation> alert);
  // Makes the managers of each view made from now on; none: views have none.
  void set_manager_installer(ContentViewManagerInstaller installer) {
    manager_installer_ = std::move(installer);
  }
  const ContentViewManagerInstaller& manager_installer() const { return manager_installer_; }

  // Takes a view whose window controller let it go. A closing view lives
  // on, answering its page, until its close ends; any other goes at once.
  // Views still closing go with the registry.
  void Release(std::unique_ptr<ContentView> view);
  size_t closing_views() const { return closing_.size(); }

  // For ContentView.
  void Add(ContentView* view);
  void Remove(ContentView* view);
  // `view`'s close ended: it goes now when it was released.
  void CloseEnded(ContentView* view);

  // UPDATE_FROM_HANDLER to every view of `user_id` but `invoked_in` (may be
  // null), started or not.
  void UpdateFromHandler(const syncer::ChangesData& changes, const ContentView* invoked_in,
                         const std::string& user_id);
  // `user_id`'s unread data to the views of every other account; nothing
  // when only that account is signed in and it is the default one.
  void UpdateLinkedAccountData(const std::string& user_id);

 private:
  const Services services_;
  WindowRegistry windows_;
  ContentWebViewCacheWarmer warmer_;
  std::vector<ContentView*> views_;
  std::vector<std::unique_ptr<ContentView>> closing_;
  std::unique_ptr<platform::Presentation> leak_alert_;
  platform::WeakPtrFactory<ContentViews> weak_factory_{this};
  ContentViewManagerInstaller manager_installer_;
};

#endif  // DESKTOP_MAC_DESKTOP_WEBVIEW_CONTENT_VIEWS_H_
