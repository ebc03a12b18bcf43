// The hybrid windows of one main window: sheets and popovers running the
// app's hybrid-window page. The main page drives them through its bridge
// (HYBRID_WINDOW_OPEN, SHOW, UPDATE and CLOSE) with window ids it chooses,
// then opens the hybrid-window page with the id as the URL fragment; the
// manager supplies the web view for that window, placed in the container
// filed under the id. The fragment "warmup" makes a web view that waits,
// page loaded, for the next hybrid window.
//
// Native dismissals (Escape in a sheet, a click outside a popover) close
// nothing: they go to the main page as HYBRID_WINDOW_IMPLICIT_DISMISS.
// Closing the main window closes every container.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_PAGEWINDOWS_HYBRID_WINDOW_MANAGER_H_
#define DESKTOP_MAC_DESKTOP_PAGEWINDOWS_HYBRID_WINDOW_MANAGER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "cocoa/Core/js_native_bridge.h"
#include "desktop/mac/Desktop/PageWindows/view_placement.h"
#include "desktop/mac/Desktop/WebView/content_view_manager.h"
#include "platform/weak_ptr.h"

class HybridWindow;
class HybridWindowWebView;

namespace platform {
class WebView;
class Window;
}  // namespace platform

namespace proto::bridge {
class FromJs_HybridWindowOpen;
}  // namespace proto::bridge

// The content view's side.
class HybridWindowManagerDelegate {
 public:
  virtual ~HybridWindowManagerDelegate() = default;
  virtual float PageZoomFactorForHybridWindowManager() = 0;
  // The main page's view, which popovers point into; null when gone.
  virtual platform::WebView* ParentViewForHybridWindowManager() = 0;
  // The window sheets go over; null when none.
  virtual platform::Window* ParentWindowForHybridWindowManager() = 0;
  virtual std::optional<ViewPlacement> ParentViewPlacement() = 0;
  // A "drux" link followed in a hybrid window.
  virtual void HandleDruxUrlFromHybridWindow(const std::string& url) = 0;
};

class HybridWindowManager : public ContentViewManager {
 public:
  static constexpr char kWarmupFragment[] = "warmup";
  // Container types of HYBRID_WINDOW_OPEN.
  static constexpr int32_t kSheetType = 0;
  static constexpr int32_t kPopoverType = 1;

  HybridWindowManager(std::weak_ptr<JsNativeBridge> bridge, std::string user_id,
                      HybridWindowManagerDelegate* delegate);
  ~HybridWindowManager() override;

  HybridWindowManager(const HybridWindowManager&) = delete;
  HybridWindowManager& operator=(const HybridWindowManager&) = delete;

  static void InitJsBridgeHandlers(HybridWindowManager* manager);

  const std::string& user_id() const { return user_id_; }
  // The container filed under `window_id`, or null.
  HybridWindow* WindowForId(int32_t window_id) const;
  HybridWindowWebView* cached_web_view() const { return cached_web_view_.get(); }
  bool can_use_cached_web_view() const { return can_use_cached_web_view_; }

  // Files a new container of `type` under `window_id`; null for an unknown
  // type.
  HybridWindow* CreateWindow(int32_t type, int32_t window_id);
  void UpdateWindow(HybridWindow* window, const proto::bridge::FromJs_HybridWindowOpen& request);
  // The web view for a window the main page opens on the hybrid-window
  // page; null for any other URL or an unknown window id.
  platform::WebView* CreateHybridWindowWithConfiguration(
      const platform::WebViewConfiguration& configuration, const std::string& url);
  std::optional<ViewPlacement> ViewPlacementForHybridWindowId(int32_t window_id) const;
  void ImplicitDismissOfWindowId(int32_t window_id, bool is_accept);
  // A popover closed: it leaves the table.
  void WindowDidClose(int32_t window_id);
  // The content view runs a native sheet, or finished it: popovers hold.
  void ContentViewSheetWillBegin() override;
  void ContentViewSheetDidComplete() override;

  float PageZoomFactor() const { return delegate_->PageZoomFactorForHybridWindowManager(); }
  platform::WebView* ParentView() const { return delegate_->ParentViewForHybridWindowManager(); }
  platform::Window* ParentWindow() const {
    return delegate_->ParentWindowForHybridWindowManager();
  }
  std::optional<ViewPlacement> ParentViewPlacement() const {
    return delegate_->ParentViewPlacement();
  }

  // ContentViewManager.
  platform::WebView* CreateWebViewForPageWindow(
      const platform::WebViewConfiguration& configuration,
      const platform::NavigationAction& action) override;
  void ParentWindowWillClose() override;

 private:
  std::shared_ptr<HybridWindowWebView> NewWebView(
      const platform::WebViewConfiguration& configuration);

  const std::weak_ptr<JsNativeBridge> bridge_;
  const std::string user_id_;
  HybridWindowManagerDelegate* const delegate_;
  std::map<int32_t, std::shared_ptr<HybridWindow>> windows_by_id_;
  std::shared_ptr<HybridWindowWebView> cached_web_view_;
  bool can_use_cached_web_view_ = false;
  platform::WeakPtrFactory<HybridWindowManager> weak_factory_{this};
};

#endif  // DESKTOP_MAC_DESKTOP_PAGEWINDOWS_HYBRID_WINDOW_MANAGER_H_
