// The web view of one web dialog: a page of the service, signed in with the
// account's session cookie, ended by the done URL ("drux-web-dialog" with
// host "done") or by the page closing itself.
//
// Downloads its pages start are refused: the program saves files only from
// the main windows' pages.
//
// The view is made on a copy of the opener's configuration without its
// page-message handlers: dialog pages are the service's, not the app's, and
// never reach the bridge. It keeps cookies in a store of its own (an
// ephemeral one), so the account's session cookie never reaches the views
// of other windows or accounts. A window the page opens must share its
// opener's store, so the view is not one: it loads the page's request
// itself. The session cookie is set only for the host of the dialog URL,
// which the manager has checked is one of the account's web hosts;
// RemoveSessionCookie deletes it from the view's store.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_PAGEWINDOWS_WEB_DIALOG_WEB_VIEW_H_
#define DESKTOP_MAC_DESKTOP_PAGEWINDOWS_WEB_DIALOG_WEB_VIEW_H_

#include <memory>
#include <optional>
#include <string>

#include "platform/cookie_store.h"
#include "platform/web_view.h"

class WebDialogWebView;

class WebDialogWebViewDelegate {
 public:
  virtual ~WebDialogWebViewDelegate() = default;
  virtual void CancelOperationForWebDialogWebView(WebDialogWebView* web_view) = 0;
  virtual void HandleLoadErrorForWebDialogWebView(WebDialogWebView* web_view,
                                                  const platform::WebError& error) = 0;
};

class WebDialogWebView : public platform::WebViewDelegate {
 public:
  static constexpr char kDoneScheme[] = "drux-web-dialog";
  static constexpr char kDoneHost[] = "done";

  // `session_token` empty: no cookie.
  WebDialogWebView(const platform::WebViewConfiguration& configuration, std::string url,
                   const std::string& session_token);
  ~WebDialogWebView() override;

  WebDialogWebView(const WebDialogWebView&) = delete;
  WebDialogWebView& operator=(const WebDialogWebView&) = delete;

  platform::WebView* view() const { return view_.get(); }
  const std::string& url() const { return url_; }
  void set_delegate(WebDialogWebViewDelegate* delegate) { delegate_ = delegate; }
  const std::optional<platform::Cookie>& session_cookie() const { return session_cookie_; }

  // Deletes the session cookie this view set, if any.
  void RemoveSessionCookie();

  // platform::WebViewDelegate.
  void DecidePolicyForNavigationAction(
      platform::WebView* web_view, const platform::NavigationAction& action,
      std::function<void(platform::NavigationPolicy)> decide) override;
  void DidFailNavigation(platform::WebView* web_view, const platform::WebError& error) override;
  void WebViewDidClose(platform::WebView* web_view) override;
  void HandleDownload(platform::WebView* web_view,
                      const platform::DownloadRequest& download) override;

 private:
  void AddSessionCookie(const std::string& session_token);

  const std::string url_;
  std::unique_ptr<platform::WebView> view_;
  WebDialogWebViewDelegate* delegate_ = nullptr;
  std::optional<platform::Cookie> session_cookie_;
};

#endif  // DESKTOP_MAC_DESKTOP_PAGEWINDOWS_WEB_DIALOG_WEB_VIEW_H_
