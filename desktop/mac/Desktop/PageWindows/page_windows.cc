#include "desktop/mac/Desktop/PageWindows/page_windows.h"

#include <vector>

#include "desktop/mac/Desktop/WebView/content_view.h"
#include "desktop/mac/Desktop/WebView/content_views.h"
#include "platform/window.h"

void PageWindows::Install(ContentViews* views) {
  views->set_manager_installer([](ContentView* view) {
    std::vector<std::unique_ptr<ContentViewManager>> managers;
    managers.push_back(std::make_unique<PageWindows>(view));
    return managers;
  });
}

PageWindows::PageWindows(ContentView* view) : view_(view) {
  web_dialog_manager_ = std::make_unique<WebDialogManager>(view->js_bridge(), view->user_id(), this);
  lightbox_manager_ = std::make_unique<LightboxManager>(view->js_bridge(), view->user_id(), this);
}

PageWindows::~PageWindows() = default;

float PageWindows::PageZoomFactor() const {
  return UsableZoom(view_->web_view()->view()->zoom_factor());
}

std::optional<ViewPlacement> PageWindows::ParentViewPlacement() {
  ViewPlacement placement;
  placement.height = view_->web_view()->view()->size().height;
  if (const platform::Window* window = view_->window()) {
    placement.screen_origin = window->content_rect().origin;
  }
  return placement;
}

std::optional<ViewPlacement> PageWindows::ViewPlacementForHybridWindowId(int32_t /*window_id*/) {
  return std::nullopt;
}

platform::WebView* PageWindows::CreateWebViewForPageWindow(
    const platform::WebViewConfiguration& configuration,
    const platform::NavigationAction& action) {
  return web_dialog_manager_->CreateWebViewForPageWindow(configuration, action);
}

void PageWindows::ParentWindowWillClose() { web_dialog_manager_->ParentWindowWillClose(); }

platform::Window* PageWindows::ParentWindowForWebDialogManager() { return view_->window(); }

platform::WebView* PageWindows::OpenerViewForWebDialogManager() {
  return view_->web_view()->view();
}
