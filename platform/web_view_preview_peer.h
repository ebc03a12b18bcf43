// The preview panel as a window of the program holding a web view: the
// current item's file is loaded with scripts off and read access to that
// file alone, so a previewed document can neither run nor reach other
// files. Closing the window closes the panel, which ends its controller's
// control.
//
// A previewed document stays what it is: the view loads the file it is
// given and cancels every later navigation (a refresh, a link, a frame, a
// new window), loads nothing from the network (its pages are held to
// kContentSecurityPolicy) and saves no download. Each refusal leaves a WARN
// line.
//
// Thread contract: main thread only. Needs an installed WebContext.

#ifndef PLATFORM_WEB_VIEW_PREVIEW_PEER_H_
#define PLATFORM_WEB_VIEW_PREVIEW_PEER_H_

#include <memory>
#include <string>

#include "platform/preview_panel.h"
#include "platform/web_view.h"
#include "platform/window.h"

namespace platform {

class WebViewPreviewPeer : public PreviewPanelPeer,
                           public WindowDelegate,
                           public WebViewDelegate {
 public:
  static constexpr char kJavaScriptEnabledKey[] = "javaScriptEnabled";
  // Pictures, styles and media of local files and data: URLs only.
  static constexpr char kContentSecurityPolicy[] =
      "default-src 'none'; img-src file: data:; media-src file: data:; "
      "style-src 'unsafe-inline' file: data:";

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

  // WebViewDelegate.
  void DecidePolicyForNavigationAction(WebView* web_view, const NavigationAction& action,
                                       std::function<void(NavigationPolicy)> decide) override;
  void HandleDownload(WebView* web_view, const DownloadRequest& download) override;

 private:
  PreviewPanel* const panel_;
  std::unique_ptr<Window> window_;
  std::unique_ptr<WebView> web_view_;
  std::string shown_path_;
  // The URL Show loaded, until its navigation is allowed.
  std::string expected_load_;
};

}  // namespace platform

#endif  // PLATFORM_WEB_VIEW_PREVIEW_PEER_H_
