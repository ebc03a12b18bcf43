// The sheet a web dialog runs in: a titled window over the main window with
// the dialog's web view and a Cancel action. It keeps the routing of web
// views' http(s) requests off while it is open, so the dialog's forms reach
// the network with their bodies.
//
// Closing (Cancel, Escape, the done URL, the page closing itself, the end
// of the load-error alert, the main window closing) happens once: the
// session cookie goes from the view's store, the routing hold ends, and the
// sheet ends on its parent.
//
// Layout for a content size w × h: the web view at (20, 54, w − 40, h − 74)
// and the Cancel button at (16, 10, 80, 34). The platform places a view
// only filling a window, so the web view fills the sheet and Cancel is the
// window's "cancelOperation:" action.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_PAGEWINDOWS_WEB_DIALOG_SHEET_WINDOW_H_
#define DESKTOP_MAC_DESKTOP_PAGEWINDOWS_WEB_DIALOG_SHEET_WINDOW_H_

#include <functional>
#include <memory>
#include <string>

#include "desktop/mac/Desktop/PageWindows/web_dialog_web_view.h"
#include "platform/http_routing.h"
#include "platform/window.h"

namespace platform {
class Alert;
}  // namespace platform

class WebDialogSheetWindow : public platform::Window, public WebDialogWebViewDelegate {
 public:
  static constexpr char kCancelAction[] = "cancelOperation:";
  // Cancelled loads, on the platform's and on the web engine's domain.
  static bool IsCancelledLoad(const platform::WebError& error);

  // `closed` runs once the sheet has ended.
  WebDialogSheetWindow(const platform::Rect& content_rect,
                       std::unique_ptr<WebDialogWebView> web_view,
                       std::function<void(WebDialogSheetWindow*)> closed);
  ~WebDialogSheetWindow() override;

  WebDialogWebView* web_view() const { return web_view_.get(); }
  platform::Rect web_view_frame() const;
  platform::Rect cancel_button_frame() const;
  bool closed() const { return closed_; }
  platform::Alert* load_error_alert() const { return load_error_alert_.get(); }

  // Begins the sheet on `parent`.
  void BeginOn(platform::Window* parent);
  void CancelOperation();

  bool PerformKeyEquivalent(const platform::Event& event) override;

  // WebDialogWebViewDelegate.
  void CancelOperationForWebDialogWebView(WebDialogWebView* web_view) override;
  void HandleLoadErrorForWebDialogWebView(WebDialogWebView* web_view,
                                          const platform::WebError& error) override;

 private:
  std::unique_ptr<WebDialogWebView> web_view_;
  std::unique_ptr<platform::HttpRouting::Hold> routing_hold_;
  std::unique_ptr<platform::Alert> load_error_alert_;
  std::function<void(WebDialogSheetWindow*)> closed_callback_;
  bool closed_ = false;
};

#endif  // DESKTOP_MAC_DESKTOP_PAGEWINDOWS_WEB_DIALOG_SHEET_WINDOW_H_
