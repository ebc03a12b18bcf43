// The web dialogs of one main window. The page announces a dialog with
// OPEN_WEB_DIALOG (its URL and content size, 600 × 800 by default) and then
// opens a window; the content view hands that window here first, and while
// a dialog is pending the manager makes it a WebDialogSheetWindow over the
// main window. The dialog's view loads the window's request itself and the
// engine opens no window: the dialog keeps its cookies in a store of its
// own, which a window of the page could not.
//
// The dialog URL decides where the session cookie goes, so an announced
// URL whose origin is not one of the account's web base URLs is refused:
// the request is answered as dismissed, with an ERROR line, and nothing is
// pending. An empty URL opens a dialog without a cookie, as does an account
// that is not signed in.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_PAGEWINDOWS_WEB_DIALOG_MANAGER_H_
#define DESKTOP_MAC_DESKTOP_PAGEWINDOWS_WEB_DIALOG_MANAGER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cocoa/Core/js_native_bridge.h"
#include "desktop/mac/Desktop/WebView/content_view_manager.h"
#include "platform/weak_ptr.h"

class WebDialogSheetWindow;

namespace platform {
class WebView;
class Window;
}  // namespace platform

// The content view's side.
class WebDialogManagerDelegate {
 public:
  virtual ~WebDialogManagerDelegate() = default;
  // The window sheets go over; null when the view is in none.
  virtual platform::Window* ParentWindowForWebDialogManager() = 0;
};

class WebDialogManager : public ContentViewManager {
 public:
  static constexpr int64_t kDefaultWidth = 600;
  static constexpr int64_t kDefaultHeight = 800;

  // OPEN_WEB_DIALOG is registered on `bridge` (held weakly); `user_id`
  // names the account whose session signs the dialogs in.
  WebDialogManager(std::weak_ptr<JsNativeBridge> bridge, std::string user_id,
                   WebDialogManagerDelegate* delegate);
  ~WebDialogManager() override;

  WebDialogManager(const WebDialogManager&) = delete;
  WebDialogManager& operator=(const WebDialogManager&) = delete;

  static void InitJsBridgeHandlers(WebDialogManager* manager);

  bool HasPendingWebDialog() const { return pending_dialog_url_.has_value(); }
  int64_t pending_dialog_width() const { return pending_dialog_width_; }
  int64_t pending_dialog_height() const { return pending_dialog_height_; }
  // The dialogs open now.
  std::vector<WebDialogSheetWindow*> open_dialogs() const;

  // A dialog's view (loading nothing yet) for the window the page opens;
  // null when none is pending.
  platform::WebView* CreateWebDialogWithConfiguration(
      const platform::WebViewConfiguration& configuration);

  // ContentViewManager.
  platform::WebView* CreateWebViewForPageWindow(
      const platform::WebViewConfiguration& configuration,
      const platform::NavigationAction& action) override;
  void ParentWindowWillClose() override;

 private:
  void HandleOpenWebDialog(const proto::bridge::FromJs& message,
                           JsNativeBridge::Responder responder);
  std::string SessionToken() const;
  void DialogClosed(WebDialogSheetWindow* window);

  const std::weak_ptr<JsNativeBridge> bridge_;
  const std::string user_id_;
  WebDialogManagerDelegate* const delegate_;
  std::optional<std::string> pending_dialog_url_;
  int64_t pending_dialog_width_ = kDefaultWidth;
  int64_t pending_dialog_height_ = kDefaultHeight;
  std::vector<std::unique_ptr<WebDialogSheetWindow>> dialogs_;
  platform::WeakPtrFactory<WebDialogManager> weak_factory_{this};
};

#endif  // DESKTOP_MAC_DESKTOP_PAGEWINDOWS_WEB_DIALOG_MANAGER_H_
