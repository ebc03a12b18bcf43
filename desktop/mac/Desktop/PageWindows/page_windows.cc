/*
 * Builds the three window managers of one content view and passes requests between them and that
 * view. A page's request for a new window goes to the dialog manager while it has a dialog
 * pending, otherwise to the hybrid window manager. In the other direction, the managers' questions
 * about zoom, placement and parent window are answered from the content view at the time of the
 * call, so no geometry is cached here.
 */
#include "desktop/mac/Desktop/PageWindows/page_windows.h"

#include <vector>

#include "desktop/mac/Desktop/WebView/content_view.h"
#include "desktop/mac/Desktop/WebView/content_views.h"
#include "platform/window.h"

void PageWindows::Install(ContentViews* views) {
  views->set_manager_installer([views](ContentView* view) {
    std::vector<std::unique_ptr<ContentViewManager>> managers;
    managers.push_back(std::make_unique<PageWindows>(views, view));
    return managers;
  });
}

PageWindows::PageWindows(ContentViews* views, ContentView* view) : views_(views), view_(view) {
  // The managers receive `this` while the constructor is still running. `views_` and `view_` are
  // already set by then, but a manager built further down is still null.
  web_dialog_manager_ = std::make_unique<WebDialogManager>(view->js_bridge(), view->user_id(), this);
  hybrid_window_manager_ =
      std::make_unique<HybridWindowManager>(view->js_bridge(), view->user_id(), this);
  lightbox_manager_ = std::make_unique<LightboxManager>(view->js_bridge(), view->user_id(), this);
}

PageWindows::~PageWindows() = default;

float PageWindows::PageZoomFactor() const {
  return UsableZoom(view_->web_view()->view()->zoom_factor());
}

std::optional<ViewPlacement> PageWindows::ParentViewPlacement() {
  ViewPlacement placement;
  placement.height = view_->web_view()->view()->size().height;
  // Without a window the placement still carries the height, and `screen_origin` stays unset for
  // callers to test.
  if (const platform::Window* window = view_->window()) {
    placement.screen_origin = window->content_rect().origin;
  }
  return placement;
}

std::optional<ViewPlacement> PageWindows::ViewPlacementForHybridWindowId(int32_t window_id) {
  return hybrid_window_manager_->ViewPlacementForHybridWindowId(window_id);
}

platform::WebView* PageWindows::CreateWebViewForPageWindow(
    const platform::WebViewConfiguration& configuration,
    const platform::NavigationAction& action) {
  if (web_dialog_manager_->HasPendingWebDialog()) {
    return web_dialog_manager_->CreateWebViewForPageWindow(configuration, action);
  }
  return hybrid_window_manager_->CreateWebViewForPageWindow(configuration, action);
}

void PageWindows::ParentWindowWillClose() {
  web_dialog_manager_->ParentWindowWillClose();
  hybrid_window_manager_->ParentWindowWillClose();
}

platform::Window* PageWindows::ParentWindowForWebDialogManager() { return view_->window(); }

platform::WebView* PageWindows::ParentViewForHybridWindowManager() {
  return view_->web_view()->view();
}

void PageWindows::HandleDruxUrlFromHybridWindow(const std::string& url) {
  // With no `views_` or no delegate the URL is dropped.
  ContentViewsDelegate* delegate = views_ != nullptr ? views_->services().delegate : nullptr;
  if (delegate != nullptr) delegate->HandleDruxUrl(url);
}

platform::Window* PageWindows::ParentWindowForHybridWindowManager() { return view_->window(); }
