// The windows one content view's page opens beyond its own view: the
// lightbox (file previews), web dialogs, and sheets and popovers of the
// app's hybrid-window page. PageWindows owns the managers, answers what they ask of the
// content view (zoom, where its views sit) and is the one manager the
// content view holds for them.
//
// Install() gives the program's ContentViews the installer that makes one
// for every content view made after it.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_PAGEWINDOWS_PAGE_WINDOWS_H_
#define DESKTOP_MAC_DESKTOP_PAGEWINDOWS_PAGE_WINDOWS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "desktop/mac/Desktop/PageWindows/hybrid_window_manager.h"
#include "desktop/mac/Desktop/PageWindows/lightbox_manager.h"
#include "desktop/mac/Desktop/PageWindows/web_dialog_manager.h"
#include "desktop/mac/Desktop/WebView/content_view_manager.h"

class ContentView;
class ContentViews;

class PageWindows : public ContentViewManager,
                    public LightboxManagerDelegate,
                    public WebDialogManagerDelegate,
                    public HybridWindowManagerDelegate {
 public:
  static void Install(ContentViews* views);

  // `views` (may be null) serves the application delegate's side.
  PageWindows(ContentViews* views, ContentView* view);
  ~PageWindows() override;

  PageWindows(const PageWindows&) = delete;
  PageWindows& operator=(const PageWindows&) = delete;

  LightboxManager* lightbox_manager() const { return lightbox_manager_.get(); }
  WebDialogManager* web_dialog_manager() const { return web_dialog_manager_.get(); }
  HybridWindowManager* hybrid_window_manager() const { return hybrid_window_manager_.get(); }

  // ContentViewManager. A pending web dialog takes the page's window before
  // hybrid windows do.
  platform::WebView* CreateWebViewForPageWindow(
      const platform::WebViewConfiguration& configuration,
      const platform::NavigationAction& action) override;
  void ParentWindowWillClose() override;
  void ContentViewSheetWillBegin() override {
    hybrid_window_manager_->ContentViewSheetWillBegin();
  }
  void ContentViewSheetDidComplete() override {
    hybrid_window_manager_->ContentViewSheetDidComplete();
  }
  platform::PreviewPanelController* preview_panel_controller() override {
    return lightbox_manager_.get();
  }

  // LightboxManagerDelegate.
  float PageZoomFactorForLightboxManager() override { return PageZoomFactor(); }
  std::optional<ViewPlacement> ParentViewPlacement() override;
  std::optional<ViewPlacement> ViewPlacementForHybridWindowId(int32_t window_id) override;

  // WebDialogManagerDelegate.
  platform::Window* ParentWindowForWebDialogManager() override;

  // HybridWindowManagerDelegate.
  float PageZoomFactorForHybridWindowManager() override { return PageZoomFactor(); }
  platform::WebView* ParentViewForHybridWindowManager() override;
  platform::Window* ParentWindowForHybridWindowManager() override;
  void HandleDruxUrlFromHybridWindow(const std::string& url) override;

 private:
  float PageZoomFactor() const;

  ContentViews* const views_;
  ContentView* const view_;
  std::unique_ptr<WebDialogManager> web_dialog_manager_;
  std::unique_ptr<HybridWindowManager> hybrid_window_manager_;
  std::unique_ptr<LightboxManager> lightbox_manager_;
};

#endif  // DESKTOP_MAC_DESKTOP_PAGEWINDOWS_PAGE_WINDOWS_H_
