/*
 * Builds a hybrid window's web view and decides which page messages and navigations it lets
 * through. The constructor gives the view a message controller of its own, where both handlers sit
 * behind a filter that checks the sender before the bridge's handler sees the message. A
 * navigation is first weighed by StaysInside; one that does not stay is cancelled at once, and
 * LeaveForOutside then drops it, hands it to the link callback or passes it to the system. The
 * view calls back into this object as its delegate, so the destructor unhooks it before the
 * members go.
 */
#include "desktop/mac/Desktop/PageWindows/hybrid_window_web_view.h"

#include <utility>

#include "cocoa/Core/host.h"
#include "cocoa/Core/js_bridge_message_handler.h"
#include "cocoa/Core/redacted_url.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/blob_url_protocol.h"
#include "desktop/mac/Desktop/Core/resource_urls.h"
#include "desktop/mac/Desktop/WebView/content_navigation_policy.h"
#include "desktop/mac/Desktop/WebView/wk_context_menu.h"
#include "platform/bundle.h"
#include "platform/desktop.h"
#include "platform/platform.h"
#include "platform/system_services.h"
#include "platform/url.h"
#include "platform/web_context.h"
#include "syncer/core/base/log.h"

namespace {

constexpr char kDruxScheme[] = "drux";

JsBridgeMessageHandler::AppPages AppPages() {
  JsBridgeMessageHandler::AppPages pages;
  pages.web_folder = platform::Platform::Current()->bundle().resource_path() + "/" +
                     ResourceUrls::kWebFolder;
  const std::optional<std::string> main = ResourceUrls::MainUrl();
  // A "file:" main URL leaves the origin unset, so the bundled web folder alone then describes the
  // app's pages.
  if (main && !main->starts_with("file:")) pages.origin = platform::UrlOrigin(*main);
  return pages;
}

// Page messages count only from the main frame on one of the app's pages.
class AppPageMessages : public platform::ScriptMessageHandler {
 public:
  explicit AppPageMessages(std::shared_ptr<JsBridgeMessageHandler> inner)
      : inner_(std::move(inner)) {}

  void DidReceiveScriptMessage(platform::WebView* web_view,
                               const platform::ScriptMessage& message) override {
    // Both conditions must hold: a subframe showing an app page is dropped just like a main frame
    // showing some other page. The URL tested is the one of the frame that sent the message.
    if (!message.main_frame || !ResourceUrls::IsResourceUrl(message.frame_url)) {
      LOG(ERROR) << "A hybrid window dropped a page message to " << message.handler_name
                 << " from outside the app's pages";
      return;
    }
    inner_->DidReceiveScriptMessage(web_view, message);
  }

 private:
  const std::shared_ptr<JsBridgeMessageHandler> inner_;
};

}  // namespace

HybridWindowWebView::HybridWindowWebView(const platform::WebViewConfiguration& configuration,
                                         platform::WebView* opener,
                                         std::shared_ptr<JsNativeBridge> bridge,
                                         std::function<void(const std::string&)> handle_drux_url)
    : handle_drux_url_(std::move(handle_drux_url)) {
  platform::WebViewConfiguration own = configuration;
  // The copied configuration still points at the caller's controller. Without a fresh one, the
  // handlers added below would land on the caller's controller as well.
  own.user_content_controller = std::make_shared<platform::UserContentController>();
  // The hybrid page reports no start of its own.
  messages_ = std::make_shared<JsBridgeMessageHandler>(std::move(bridge), AppPages(), [] {});
  auto checked = std::make_shared<AppPageMessages>(messages_);
  own.user_content_controller->AddScriptMessageHandler(JsBridgeMessageHandler::kJsInitialized,
                                                       checked);
  own.user_content_controller->AddScriptMessageHandler(
      JsBridgeMessageHandler::kHandleBinaryMessage, checked);
  view_ = platform::WebContext::Current()->NewWebView(own, opener);
  view_->set_delegate(this);
}

HybridWindowWebView::~HybridWindowWebView() {
  // The view is a member and outlives this destructor's body, so it must stop pointing here first.
  // The handlers then come off the controller that the view's own configuration holds.
  view_->set_delegate(nullptr);
  JsBridgeMessageHandler::Uninstall(view_->configuration().user_content_controller.get());
}

bool HybridWindowWebView::StaysInside(const std::string& url) const {
  if (ResourceUrls::IsResourceUrl(url)) return true;
  const std::optional<platform::Url> parsed = platform::Url::Parse(url);
  // Host and path must both match: the picker path on another host leaves, and so does another
  // path on the service's host. A URL that does not parse never stays.
  return parsed && Host::IsUrlFromHost(*parsed, Application::HostInstance().web_base_url()) &&
         parsed->path().starts_with(kBitmojiPickerPath);
}

void HybridWindowWebView::DecidePolicyForNavigationAction(
    platform::WebView* /*web_view*/, const platform::NavigationAction& action,
    std::function<void(platform::NavigationPolicy)> decide) {
  if (StaysInside(action.request.url)) {
    decide(platform::NavigationPolicy::kAllow);
    return;
  }
  // The decision is given before the link is handed on, so `decide` runs exactly once on either
  // path and the page stays put whatever becomes of the link.
  decide(platform::NavigationPolicy::kCancel);
  LeaveForOutside(action);
}

void HybridWindowWebView::LeaveForOutside(const platform::NavigationAction& action) {
  const std::string& url = action.request.url;
  // The order of the tests matters. A blob request is refused even when the user clicked it, and
  // the check for a user's start comes before the "drux" check, so a script cannot reach
  // `handle_drux_url_`.
  if (BlobURLProtocol::IsBlobRequest(action.request)) {
    LOG(WARN) << "Blob downloads should go through DOWNLOAD_FILE bridge, canceling navigation to: "
              << RedactedUrl(url);
    return;
  }
  // The page's script, timer or frames open nothing: only the user's link.
  if (!ContentNavigationPolicy::StartedByUser(action)) {
    LOG(WARN) << "A hybrid window blocked a navigation its user did not start: "
              << RedactedUrl(url);
    return;
  }
  const std::optional<platform::Url> parsed = platform::Url::Parse(url);
  if (parsed && parsed->scheme() == kDruxScheme) {
    // With no callback the link is dropped. The return below holds in both cases, so a "drux" link
    // is not passed to the system.
    if (handle_drux_url_) handle_drux_url_(url);
    return;
  }
  // The platform's filter lets only http, https and mailto leave.
  platform::Desktop::Current()->system_services()->OpenUrl(url);
}

void HybridWindowWebView::WillShowContextMenu(platform::WebView* /*web_view*/,
                                              std::vector<platform::ContextMenuItem>* items) {
  WKContextMenu::RemoveNavigationItemsFromMenu(items);
}
