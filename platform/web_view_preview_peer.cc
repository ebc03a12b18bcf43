/*
 * Shows the current item of a preview panel in a window of its own, with a web view made the first
 * time an item has a file. Show turns the item's path into a file URL, notes it in expected_load_
 * and starts the load; the view then asks DecidePolicyForNavigationAction, which uses up that note
 * to let one navigation through. shown_path_ keeps a repeated Show from loading the same file
 * again. The window and the view call back into this object as their delegate, so the destructor
 * unhooks both.
 */
#include "platform/web_view_preview_peer.h"

#include <cstdio>

#include "platform/web_context.h"
#include "syncer/core/base/log.h"

namespace platform {

namespace {

constexpr WindowStyleMask kPanelStyle =
    kTitledWindowMask | kClosableWindowMask | kResizableWindowMask;

}  // namespace

WebViewPreviewPeer::WebViewPreviewPeer(PreviewPanel* panel)
    : panel_(panel), window_(std::make_unique<Window>(MakeRect(200, 200, 640, 480), kPanelStyle)) {
  window_->set_can_become_main(false);
  window_->SetDelegate(this);
}

WebViewPreviewPeer::~WebViewPreviewPeer() {
  window_->SetDelegate(nullptr);
  if (web_view_ != nullptr) {
    web_view_->set_delegate(nullptr);
    web_view_->AttachToWindow(nullptr);
  }
}

std::string WebViewPreviewPeer::FileUrlForPath(const std::string& path) {
  std::string url = "file://";
  for (const char c : path) {
    const unsigned char byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') || c == '/' || c == '-' || c == '_' ||
                       c == '.' || c == '~';
    if (plain) {
      url += c;
    } else {
      char escaped[4];
      // The unsigned byte keeps this to two digits, as 0xC3 becomes %C3, so four chars hold it
      // with its closing zero.
      std::snprintf(escaped, sizeof(escaped), "%%%02X", byte);
      url += escaped;
    }
  }
  return url;
}

void WebViewPreviewPeer::Show() {
  PreviewItem* item = panel_->current_item();
  window_->SetTitle(item != nullptr ? item->PreviewItemTitle() : "");
  const std::optional<std::string> path =
      item != nullptr ? item->PreviewItemPath() : std::nullopt;
  if (path && *path != shown_path_) {
    if (web_view_ == nullptr) {
      WebViewConfiguration configuration;
      configuration.preferences[kJavaScriptEnabledKey] = false;
      configuration.content_security_policy = kContentSecurityPolicy;
      web_view_ = WebContext::Current()->NewWebView(configuration);
      web_view_->set_delegate(this);
      web_view_->AttachToWindow(window_.get());
    }
    shown_path_ = *path;
    const std::string url = FileUrlForPath(*path);
    // Set before the load starts, so that the navigation question finds it whenever it comes.
    expected_load_ = url;
    web_view_->LoadFileUrl(url, url);
  }
  window_->MakeKeyAndOrderFront();
}

void WebViewPreviewPeer::Hide() { window_->OrderOut(); }

bool WebViewPreviewPeer::WindowShouldClose(Window* /*window*/) {
  // The panel does the closing; false keeps the window from going away by itself, since this
  // object owns it and may show it again.
  panel_->PeerDidClose();
  return false;
}

void WebViewPreviewPeer::DecidePolicyForNavigationAction(
    WebView* /*web_view*/, const NavigationAction& action,
    std::function<void(NavigationPolicy)> decide) {
  if (!action.new_window && !expected_load_.empty() && action.request.url == expected_load_) {
    expected_load_.clear();
    decide(NavigationPolicy::kAllow);
    return;
  }
  LOG(WARN) << "Preview panel: refused a navigation to " << OriginForLog(action.request.url);
  decide(NavigationPolicy::kCancel);
}

void WebViewPreviewPeer::HandleDownload(WebView* /*web_view*/, const DownloadRequest& download) {
  LOG(WARN) << "Preview panel: refused a download from " << OriginForLog(download.url);
}

}  // namespace platform
