/*
 * Wraps a platform web view with its own cookie store and turns its events into two delegate
 * calls: end the dialog, or report a load error. The constructor makes the view and requests the
 * session cookie but loads nothing. The cookie is remembered in session_cookie_ so that
 * RemoveSessionCookie can delete the same one, either when the sheet closes or at destruction.
 */
#include "desktop/mac/Desktop/PageWindows/web_dialog_web_view.h"

#include <utility>

#include "cocoa/Core/host.h"
#include "cocoa/Core/http_cookie_manager.h"
#include "cocoa/Core/redacted_url.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "platform/url.h"
#include "platform/web_context.h"
#include "syncer/core/base/log.h"

namespace {

platform::Cookie ToPlatformCookie(const HTTPCookie& cookie) {
  platform::Cookie out;
  out.name = cookie.name;
  out.value = cookie.value;
  out.domain = cookie.domain;
  out.path = cookie.path;
  // Microseconds become seconds: 1700000000000000 turns into 1700000000.
  out.expires = cookie.expires_micros / 1000000;
  out.secure = cookie.secure;
  out.http_only = cookie.http_only;
  return out;
}

}  // namespace

WebDialogWebView::WebDialogWebView(const platform::WebViewConfiguration& configuration,
                                   std::string url, const std::string& session_token)
    : url_(std::move(url)) {
  // Changes go to a copy, so the opener's configuration keeps its own message handlers and store.
  platform::WebViewConfiguration own = configuration;
  own.user_content_controller = std::make_shared<platform::UserContentController>();
  own.ephemeral = true;
  view_ = platform::WebContext::Current()->NewWebView(own);
  view_->set_delegate(this);
  // Must follow the creation of view_, whose cookie store receives the cookie.
  if (!session_token.empty()) AddSessionCookie(session_token);
}

// The cookie goes while view_ still exists. After a normal close it is already gone and this call
// does nothing.
WebDialogWebView::~WebDialogWebView() {
  RemoveSessionCookie();
  view_->set_delegate(nullptr);
}

void WebDialogWebView::AddSessionCookie(const std::string& session_token) {
  const std::optional<platform::Url> parsed = platform::Url::Parse(url_);
  // Without a host there is nothing to scope the cookie to, so the view stays signed out.
  if (!parsed || parsed->host().empty()) return;
  HTTPCookieManager::AddApiSessionIntoCookieStore(
      [this](const HTTPCookie& cookie) {
        // Recorded before the store answers, so removal is attempted even if storing failed.
        session_cookie_ = ToPlatformCookie(cookie);
        view_->cookie_store()->AddCookie(*session_cookie_, [](bool ok) {
          if (!ok) LOG(WARN) << "The web dialog's session cookie was not stored";
        });
      },
      parsed->host(), session_token, Application::HostInstance());
}

void WebDialogWebView::RemoveSessionCookie() {
  if (!session_cookie_) return;
  const platform::Cookie cookie = std::move(*session_cookie_);
  // Moving the value out leaves the optional engaged. The reset is what makes a second call a
  // no-op.
  session_cookie_.reset();
  view_->cookie_store()->DeleteCookie(cookie, [](bool ok) {
    if (!ok) LOG(ERROR) << "The web dialog's session cookie could not be deleted";
  });
}

void WebDialogWebView::DecidePolicyForNavigationAction(
    platform::WebView* /*web_view*/, const platform::NavigationAction& action,
    std::function<void(platform::NavigationPolicy)> decide) {
  const std::optional<platform::Url> url = platform::Url::Parse(action.request.url);
  if (url && url->scheme() == kDoneScheme && url->host() == kDoneHost) {
    // Answered before the delegate is told, since closing the dialog may tear down this view.
    decide(platform::NavigationPolicy::kCancel);
    if (delegate_ != nullptr) delegate_->CancelOperationForWebDialogWebView(this);
    return;
  }
  decide(platform::NavigationPolicy::kAllow);
}

void WebDialogWebView::DidFailNavigation(platform::WebView* /*web_view*/,
                                         const platform::WebError& error) {
  // Cancelled loads are passed on too; the delegate has to filter them.
  if (delegate_ != nullptr) delegate_->HandleLoadErrorForWebDialogWebView(this, error);
}

void WebDialogWebView::WebViewDidClose(platform::WebView* /*web_view*/) {
  if (delegate_ != nullptr) delegate_->CancelOperationForWebDialogWebView(this);
}

void WebDialogWebView::HandleDownload(platform::WebView* /*web_view*/,
                                      const platform::DownloadRequest& download) {
  LOG(WARN) << "Web dialog: refused a download from " << RedactedUrl(download.url);
}
