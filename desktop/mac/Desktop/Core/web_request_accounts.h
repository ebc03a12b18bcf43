// Which account serves a web view's request, as the URL protocols ask it on
// the main thread when they take the request: the account of the window
// that shows the view, else the account its "user_id" names, else the
// active account (the main window's, else the default one). A window's
// page acts only as its own account: a "user_id" naming another is
// refused. Taken then, once, so no loading thread reads the windows.
//
// WebViewAccounts is the program's: windows tell it which account their web
// view shows, and it finds engine owners in the running account container.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_CORE_WEB_REQUEST_ACCOUNTS_H_
#define DESKTOP_MAC_DESKTOP_CORE_WEB_REQUEST_ACCOUNTS_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cocoa/Core/host.h"
#include "platform/weak_ptr.h"

class CDN;
class Syncer;

namespace platform {
class SchemeTask;
class WebView;
}  // namespace platform

class WebRequestAccounts {
 public:
  virtual ~WebRequestAccounts() = default;

  // The account of the main window, else the default account.
  virtual std::optional<std::string> ActiveUserId() = 0;
  // The account whose window shows `web_view`; none for other views.
  virtual std::optional<std::string> UserIdForWebView(const platform::WebView* web_view) = 0;
  // Null for an account that is not signed in.
  virtual std::shared_ptr<Syncer> SyncerForUserId(const std::string& user_id) = 0;
  // The account's file cache; null for an account that is not signed in.
  virtual std::shared_ptr<CDN> CdnForUserId(const std::string& user_id);
  virtual std::vector<std::string> SignedInUserIds() = 0;
  // The current server host.
  virtual Host CurrentHost() = 0;

  // The account of `task`'s request (see above); none when nothing names
  // one, and none with an ERROR line when it names another account than
  // its window's.
  std::optional<std::string> AccountForRequest(const platform::SchemeTask& task);
};

class WebViewAccounts : public WebRequestAccounts {
 public:
  // `active_user_id` answers ActiveUserId (the application delegate's);
  // without it, the container's default user.
  explicit WebViewAccounts(
      std::function<std::optional<std::string>()> active_user_id = nullptr);

  // A window's view shows `user_id`'s account, until removed or gone.
  void SetUserIdForWebView(const platform::WebView* web_view, std::string user_id);
  void RemoveWebView(const platform::WebView* web_view);

  std::optional<std::string> ActiveUserId() override;
  std::optional<std::string> UserIdForWebView(const platform::WebView* web_view) override;
  std::shared_ptr<Syncer> SyncerForUserId(const std::string& user_id) override;
  std::vector<std::string> SignedInUserIds() override;
  Host CurrentHost() override;

 private:
  const std::function<std::optional<std::string>()> active_user_id_;
  std::vector<std::pair<platform::WeakPtr<platform::WebView>, std::string>> views_;
};

#endif  // DESKTOP_MAC_DESKTOP_CORE_WEB_REQUEST_ACCOUNTS_H_
