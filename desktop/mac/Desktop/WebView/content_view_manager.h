// A per-window manager of what the page opens beyond its own view (sheets,
// popovers, web dialogs, file previews). The layer above this one makes the
// managers; each content view asks the program's installer for its own set
// when it is made, and owns them until it goes.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_WEBVIEW_CONTENT_VIEW_MANAGER_H_
#define DESKTOP_MAC_DESKTOP_WEBVIEW_CONTENT_VIEW_MANAGER_H_

#include <functional>
#include <memory>
#include <vector>

class ContentView;

namespace platform {
struct NavigationAction;
class PreviewPanelController;
class WebView;
struct WebViewConfiguration;
}  // namespace platform

class ContentViewManager {
 public:
  virtual ~ContentViewManager() = default;

  // The page opens a window: a view owned by the manager, or null to leave
  // the window to the next manager.
  virtual platform::WebView* CreateWebViewForPageWindow(
      const platform::WebViewConfiguration& /*configuration*/,
      const platform::NavigationAction& /*action*/) {
    return nullptr;
  }
  // The content view's window is about to close.
  virtual void ParentWindowWillClose() {}
  // The content view runs a native sheet of its own (a modal dialog the
  // page asked for), and finished it.
  virtual void ContentViewSheetWillBegin() {}
  virtual void ContentViewSheetDidComplete() {}
  // The manager that drives the shared preview panel for this window; null
  // when it does not.
  virtual platform::PreviewPanelController* preview_panel_controller() { return nullptr; }
};

// Makes the managers of a new content view, in the order they are asked
// for the page's windows.
using ContentViewManagerInstaller =
    std::function<std::vector<std::unique_ptr<ContentViewManager>>(ContentView* view)>;

#endif  // DESKTOP_MAC_DESKTOP_WEBVIEW_CONTENT_VIEW_MANAGER_H_
