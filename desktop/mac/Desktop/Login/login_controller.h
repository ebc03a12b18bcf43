// The sign-in window: it shows the service's web sign-in page in a web view
// of its own (website data in memory only), watches the page's navigations
// and recognises the moment the page hands a signed-in account over, at the
// completion URL on one of the service's own origins when the service made
// that navigation (its redirect, or its page's), or at the return of a
// sign-in in the user's browser that this window started. From the
// completion's query it builds the
// Account and, when the servers named one, the checked server Host, and
// passes both to its delegate, which saves the host only once it is sure
// which account set the account joins.
//
// A browser sign-in starts only from a navigation the service made to one
// of its own URLs, and the URL goes to the browser as the service gave it.
// While it waits (one wait at a time; a new start replaces the old), a
// "drux-login" return is taken as the service sends it: a "redirect_uri" to
// the service's own "/-/login/google" page. Returns that do not fit are
// dropped and the wait goes on; the first that fits ends it, and a replay
// finds no wait. The return carries nothing the window sent (the service
// echoes no value), so a return forged by another program of the user's
// during the wait, if it comes first, is taken: it can only load the
// service's own Google sign-in page with a code of the forger's.
//
// While the window runs, http(s) requests of every web view reach the
// network as they are (the page posts forms), and the shared cookie store
// accepts at least the main document's cookies; both are given back when
// the window closes or the controller goes.
//
// Also the waiting window of a first download: `SetLoading(true)` keeps the
// loading view up, and the delegate hides the window's buttons.
//
// Log lines carry ids and field names only: the completion's query holds
// the session token and is never logged.
//
// Thread contract: main thread only. The delegate is not owned and is told
// on a later turn of the main loop, when the controller still lives.

#ifndef DESKTOP_MAC_DESKTOP_LOGIN_LOGIN_CONTROLLER_H_
#define DESKTOP_MAC_DESKTOP_LOGIN_LOGIN_CONTROLLER_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cocoa/Core/account.h"
#include "cocoa/Core/host.h"
#include "platform/cookie_store.h"
#include "platform/geometry.h"
#include "platform/http_routing.h"
#include "platform/weak_ptr.h"
#include "platform/web_view.h"
#include "platform/window.h"

namespace platform {
class Alert;
class AuthSession;
class Toolbar;
}  // namespace platform

class ClientCertificateChooser;
class LoadingView;
class LoginWebView;

class LoginControllerDelegate {
 public:
  virtual ~LoginControllerDelegate() = default;
  // `host`: the server host the sign-in named, checked; none to keep the
  // stored one.
  virtual void LoginControllerReceivedAccount(
      const Account& account, const std::optional<std::string>& multi_account_id,
      const std::optional<Host>& host) = 0;
  virtual void LoginControllerClosing() = 0;
};

class LoginController : public platform::WindowDelegate,
                        public platform::WebViewDelegate {
 public:
  static constexpr char kToolbarIdentifier[] = "LoginControllerToolbar";
  static constexpr char kBackButtonItem[] = "BackButtonItem";
  static constexpr char kAddressBarItem[] = "AddressBarItem";
  static constexpr char kFlexibleSpaceItem[] = "NSToolbarFlexibleSpaceItem";
  static constexpr char kLoginUrlScheme[] = "drux-login";
  static constexpr char kAuthenticationSessionScheme[] =
      "drux-authentication-session-login";
  // The web-content process ended.
  static constexpr char kWebKitErrorDomain[] = "com.apple.webkit";
  static constexpr int kWebProcessEndedCode = 1337;

  struct Options {
    // Whether the platform runs web-authentication sessions; they are
    // offered to the page and started only then.
    bool authentication_sessions_available = false;
    // The chat service whose sign-in may end on its own page; empty: the
    // deployment's.
    std::string chat_service_domain;
    // What a received host is checked against; null: the build's.
    const Deployment* deployment = nullptr;
  };

  LoginController(const platform::Rect& content_rect, LoginControllerDelegate* delegate,
                  Options options);
  LoginController(const platform::Rect& content_rect, LoginControllerDelegate* delegate);
  ~LoginController() override;

  LoginController(const LoginController&) = delete;
  LoginController& operator=(const LoginController&) = delete;

  void ShowLoginScreen(const std::optional<std::string>& email,
                       const std::optional<std::string>& company_id);
  void ShowLoginScreen() { ShowLoginScreen(std::nullopt, std::nullopt); }
  std::string LoginUrl(const std::optional<std::string>& email,
                       const std::optional<std::string>& company_id) const;

  bool loading() const { return loading_; }
  // Hides the loading view exactly when `loading` is false.
  void SetLoading(bool loading);

  // The sign-in error sheet; without an error, the general text.
  void ShowError(const std::optional<platform::WebError>& error);
  // Builds the account from the completion's query and hands it over.
  void HandleAccountInfo(const std::map<std::string, std::string>& info);
  void RunAuthenticationSession(const std::string& url, bool ephemeral);
  void ShowWaitingUrlFromUrlFragments(const std::vector<std::string>& parts);
  // A "drux-login" URL came back from the browser. Taken once, and only
  // while a browser sign-in this window started is pending and when its
  // "redirect_uri" is the service's return page; any other is dropped with a
  // WARN line and the wait goes on.
  void GoogleLogin(const std::string& url);

  // The first download runs: no closing, minimising or zooming.
  void HideWindowButtons();
  bool window_buttons_hidden() const { return window_buttons_hidden_; }
  // Closes the window (its delegate is told).
  void Close();

  LoginControllerDelegate* delegate() const { return delegate_; }
  void set_delegate(LoginControllerDelegate* delegate) { delegate_ = delegate; }
  ClientCertificateChooser* client_certificate_chooser() const {
    return client_certificate_chooser_.get();
  }
  platform::Window* window() const { return window_.get(); }
  platform::WebView* web_view() const;
  const LoadingView& loading_view() const { return *loading_view_; }
  // The host shown in the address field.
  const std::string& address() const { return address_; }
  bool toolbar_visible() const;
  // A browser sign-in this window started waits for its "drux-login" return.
  bool browser_login_pending() const { return browser_login_pending_; }

  // platform::WindowDelegate.
  bool WindowShouldClose(platform::Window* window) override;
  void WindowWillClose(platform::Window* window) override;
  void WindowDidResize(platform::Window* window) override;

  // platform::WebViewDelegate.
  void DecidePolicyForNavigationAction(
      platform::WebView* web_view, const platform::NavigationAction& action,
      std::function<void(platform::NavigationPolicy)> decide) override;
  void DidCommitNavigation(platform::WebView* web_view) override;
  void DidFinishNavigation(platform::WebView* web_view) override;
  void DidFailNavigation(platform::WebView* web_view,
                         const platform::WebError& error) override;
  platform::WebView* CreateWebView(platform::WebView* web_view,
                                   const platform::WebViewConfiguration& configuration,
                                   const platform::NavigationAction& action) override;
  void WillShowContextMenu(platform::WebView* web_view,
                           std::vector<platform::ContextMenuItem>* items) override;
  void WebProcessDidTerminate(platform::WebView* web_view,
                              platform::WebProcessTerminationReason reason) override;
  void DidReceiveClientCertificateChallenge(
      platform::WebView* web_view, const platform::ClientCertificateChallenge& challenge,
      std::function<void(std::optional<platform::Identity>)> done) override;

 private:
  void BuildWindow(const platform::Rect& content_rect);
  std::unique_ptr<platform::Toolbar> MakeToolbar() const;
  void StartBrowserSignIn(const std::string& url, const std::vector<std::string>& parts);
  void StopObservingBrowserLogin();
  void ShowAlert(std::unique_ptr<platform::Alert> alert,
                 const std::optional<platform::WebError>& error);
  void AnswerErrorSheet(int response, const std::optional<platform::WebError>& error);
  void ShowDetails(const platform::WebError& error, const std::string& informative_text);
  void ReleaseNetworkHold();
  // Loads `url` as the window's own, not the page's, navigation.
  void LoadOwnPage(const std::string& url);

  LoginControllerDelegate* delegate_;
  const Options options_;
  bool loading_ = false;
  bool window_buttons_hidden_ = false;
  std::unique_ptr<platform::Window> window_;
  std::unique_ptr<LoginWebView> web_view_;
  std::unique_ptr<LoadingView> loading_view_;
  std::string address_;
  std::unique_ptr<ClientCertificateChooser> client_certificate_chooser_;
  // Which chooser a late answer may forget.
  int chooser_generation_ = 0;
  std::unique_ptr<platform::Alert> alert_;
  std::unique_ptr<platform::AuthSession> auth_session_;
  // Ties the routing switch off while the window runs.
  std::unique_ptr<platform::HttpRouting::Hold> network_hold_;
  std::optional<platform::CookieAcceptPolicy> previous_cookie_policy_;
  int browser_login_interceptor_ = 0;
  // A browser sign-in this window started waits for its return.
  bool browser_login_pending_ = false;
  // From LoadOwnPage until a navigation commits or fails.
  bool own_load_in_flight_ = false;
  platform::WeakPtrFactory<LoginController> weak_factory_{this};
};

#endif  // DESKTOP_MAC_DESKTOP_LOGIN_LOGIN_CONTROLLER_H_
