// The preview panel as a window of the program holding a web view: the
// current item's file is loaded with scripts off and read access to that
// file alone, so a previewed document can neither run nor reach other
// files. Closing the window closes the panel, which ends its controller's
// control.
//
// Thread contract: main thread only. Needs an installed WebContext.

#ifndef PLATFORM_WEB_VIEW_PREVIEW_PEER_H_
#define PLATFORM_WEB_VIEW_PREVIEW_PEER_H_

#include <memory>
#include <string>

#include "platform/preview_panel.h"
#include "platform/window.h"

namespace platform {

class WebView;

class WebViewPreviewPeer : public PreviewPanelPeer, public WindowDelegate {
 public:
  static constexpr char kJavaScriptEnabledKey[] = "javaScriptEnabled";

  explicit WebViewPreviewPeer(PreviewPanel* panel);
  ~WebViewPreviewPeer() override;

  Window* window() const { return window_.get(); }
  // Null until an item with a file was shown.
  WebView* web_view() const { return web_view_.get(); }

  // A file URL for an absolute path, its bytes escaped where URLs need it.
  static std::string FileUrlForPath(const std::string& path);

  // PreviewPanelPeer.
  void Show() override;
  void Hide() override;

  // WindowDelegate.
  bool WindowShouldClose(Window* window) override;

 private:
  PreviewPanel* const panel_;
  std::unique_ptr<Window> window_;
  std::unique_ptr<WebView> web_view_;
  std::string shown_path_;
};

}  // namespace platform

#endif  // PLATFORM_WEB_VIEW_PREVIEW_PEER_H_
