// The web view of one hybrid window (a sheet or popover running the app's
// hybrid-window page), or the warmed one waiting for the next window.
//
// It is made on a copy of the main view's configuration with page-message
// handlers of its own: the main page's bridge hears this view only from
// its main frame on one of the app's own pages. Navigations stay on the
// app's pages and the service's picker pages; anything else is cancelled:
// blob URLs with a WARN line (downloads go through the main page). Only a
// link the user started by a gesture, in the page rather than in or into
// one of its frames, then leaves: "drux" links to the program, others
// opened outside only when they are http, https or mailto (others with a
// WARN line). What a script, a timer or a frame starts opens nothing (a
// WARN line).
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_PAGEWINDOWS_HYBRID_WINDOW_WEB_VIEW_H_
#define DESKTOP_MAC_DESKTOP_PAGEWINDOWS_HYBRID_WINDOW_WEB_VIEW_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/web_view.h"

class JsBridgeMessageHandler;
class JsNativeBridge;

class HybridWindowWebView : public platform::WebViewDelegate {
 public:
  static constexpr char kBitmojiPickerPath[] = "/-/bitmoji/picker";

  // `handle_drux_url` takes the "drux" links; `opener` (may be null) shares
  // its web process.
  HybridWindowWebView(const platform::WebViewConfiguration& configuration,
                      platform::WebView* opener, std::shared_ptr<JsNativeBridge> bridge,
                      std::function<void(const std::string&)> handle_drux_url);
  ~HybridWindowWebView() override;

  HybridWindowWebView(const HybridWindowWebView&) = delete;
  HybridWindowWebView& operator=(const HybridWindowWebView&) = delete;

  platform::WebView* view() const { return view_.get(); }
  void SetPageZoomFactor(float factor) { view_->SetZoomFactor(factor); }

  // platform::WebViewDelegate.
  void DecidePolicyForNavigationAction(
      platform::WebView* web_view, const platform::NavigationAction& action,
      std::function<void(platform::NavigationPolicy)> decide) override;
  void WillShowContextMenu(platform::WebView* web_view,
                           std::vector<platform::ContextMenuItem>* items) override;

 private:
  bool StaysInside(const std::string& url) const;
  void LeaveForOutside(const platform::NavigationAction& action);

  std::shared_ptr<JsBridgeMessageHandler> messages_;
  std::unique_ptr<platform::WebView> view_;
  const std::function<void(const std::string&)> handle_drux_url_;
};

#endif  // DESKTOP_MAC_DESKTOP_PAGEWINDOWS_HYBRID_WINDOW_WEB_VIEW_H_
