// The web view in which a main window's web application runs. It configures
// its platform view (the program's user agent and preferences, the bridge's
// two page-message handlers, the "drux-elements" scheme and, with a local
// development server, "httpsq"), passes the page's bridge messages to the
// window's JsNativeBridge, decides every navigation and response
// (ContentNavigationPolicy), saves the downloads its page starts as it
// saves answers it cannot show (only from the service's web origins, into
// the Downloads folder), shows the file panel for file inputs, trims
// context menus, zooms, and tells its delegate (the content view) that the
// page's bridge is ready or that its web process ended.
//
// Page messages count only from the view's main frame showing one of the
// app's own pages (ResourceUrls::IsResourceUrl, then the bridge's own
// sender check); anything else is dropped with an ERROR line.
//
// A view is born in the cache warmer without a delegate or bridge, already
// loading the main page; a content view takes it, attaches its bridge and
// becomes its delegate.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_WEBVIEW_CONTENT_WEB_VIEW_H_
#define DESKTOP_MAC_DESKTOP_WEBVIEW_CONTENT_WEB_VIEW_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/mac/Desktop/Core/element_resource_url_scheme_handler.h"
#include "platform/weak_ptr.h"
#include "platform/web_view.h"

class ContentWebView;
class JsBridgeMessageHandler;
class JsNativeBridge;
class URLProtocols;

namespace platform {
class FilePanel;
class Window;
}  // namespace platform

// The content view's side.
class ContentWebViewDelegate {
 public:
  virtual ~ContentWebViewDelegate() = default;
  virtual std::optional<std::string> UserIdForContentWebView(ContentWebView* web_view) = 0;
  // The page's bridge is ready.
  virtual void JsInitializedForContentWebView(ContentWebView* web_view) = 0;
  // The page opens a window: a view made on `configuration`, owned by the
  // delegate, or null to open nothing.
  virtual platform::WebView* CreateDialogForContentWebView(
      ContentWebView* web_view, const platform::WebViewConfiguration& configuration,
      const platform::NavigationAction& action) = 0;
  // The web process ended; -1 when the engine gives no reason.
  virtual void HandleCrashForContentWebView(ContentWebView* web_view, int64_t reason) = 0;
};

// What content web views ask of the application delegate.
class ContentWebViewShell {
 public:
  virtual ~ContentWebViewShell() = default;
  // A "drux" link the page's user followed.
  virtual void HandleDruxUrl(const std::string& url) = 0;
  // A response the view cannot show, saved into the Downloads folder.
  virtual void DownloadExternalFile(const std::string& url) = 0;
};

class ContentWebView : public platform::WebViewDelegate,
                       public ElementResourceUrlSchemeHandlerDelegate {
 public:
  struct Services {
    // Scheme handlers; none: the view serves no program scheme.
    URLProtocols* protocols = nullptr;
    ContentWebViewShell* shell = nullptr;
  };

  static constexpr float kZoomStep = 1.2f;
  static constexpr float kMaxZoom = 3.0f;
  static constexpr float kMinZoom = 0.5f;
  static constexpr size_t kLoggedScriptLength = 128;

  explicit ContentWebView(const Services& services);
  ~ContentWebView() override;

  ContentWebView(const ContentWebView&) = delete;
  ContentWebView& operator=(const ContentWebView&) = delete;

  // Views alive without a delegate, other than `cached` (the warmer's):
  // their window went but something still holds them.
  static std::vector<const ContentWebView*> LeakedWebViews(const ContentWebView* cached);

  platform::WebView* view() const { return view_.get(); }
  bool js_initialized() const { return js_initialized_; }
  ContentWebViewDelegate* delegate() const { return delegate_; }
  void set_delegate(ContentWebViewDelegate* delegate) { delegate_ = delegate; }
  void SetJsBridge(std::shared_ptr<JsNativeBridge> bridge);
  // Shows the view in `window` (null: in none); sheets run on it.
  void AttachToWindow(platform::Window* window);
  int web_view_pid() const { return view_->web_process_id(); }

  // A file URL with read access to its folder; any other URL as it is.
  void LoadUrl(const std::string& url);
  void SoftReload();
  void HardReload();
  // Runs `script`; the page answers "success". Anything else is logged.
  void EvaluateJs(const std::string& script);
  void ActiveElementContentEditable(std::function<void(bool)> callback);

  // The Edit menu's actions.
  void Copy() { view_->ExecuteEditCommand(platform::EditCommand::kCopy); }
  void Cut() { view_->ExecuteEditCommand(platform::EditCommand::kCut); }
  void Paste() { view_->ExecuteEditCommand(platform::EditCommand::kPaste); }

  float page_zoom_factor() const { return static_cast<float>(view_->zoom_factor()); }
  void SetPageZoomFactor(float factor) { view_->SetZoomFactor(factor); }
  bool CanZoomIn() const;
  void ZoomIn();
  bool CanZoomOut() const;
  void ZoomOut();
  bool CanResetZoom() const { return true; }
  void ResetZoom();

  void ToggleDevTools();
  void ToggleDebugBorders();
  void DebugCrash();

  // The window closes: the page's message handlers go, so nothing the
  // controller holds keeps the view alive.
  void WindowWillClose();

  // ElementResourceUrlSchemeHandlerDelegate.
  std::optional<std::string> UserIdForElementResourceUrlSchemeHandler(
      ElementResourceUrlSchemeHandler* handler) override;

  // platform::WebViewDelegate.
  void DecidePolicyForNavigationAction(platform::WebView* web_view,
                                       const platform::NavigationAction& action,
                                       std::function<void(platform::NavigationPolicy)> decide) override;
  void DecidePolicyForNavigationResponse(
      platform::WebView* web_view, const platform::NavigationResponse& response,
      std::function<void(platform::NavigationPolicy)> decide) override;
  platform::WebView* CreateWebView(platform::WebView* web_view,
                                   const platform::WebViewConfiguration& configuration,
                                   const platform::NavigationAction& action) override;
  void RunOpenPanel(platform::WebView* web_view, const platform::OpenPanelParameters& parameters,
                    std::function<void(std::optional<std::vector<std::string>>)> done) override;
  void WillShowContextMenu(platform::WebView* web_view,
                           std::vector<platform::ContextMenuItem>* items) override;
  void WebProcessDidTerminate(platform::WebView* web_view,
                              platform::WebProcessTerminationReason reason) override;
  void HandleDownload(platform::WebView* web_view,
                      const platform::DownloadRequest& download) override;

 private:
  class AppPageMessages;

  void InstallMessageHandlers();
  void OnJsInitialized();
  // Carries out a navigation decision; true to let it happen.
  bool Navigate(const platform::NavigationAction& action);
  // Hands `url` to the Downloads folder when it comes from the service's
  // web origins; refuses it otherwise.
  void Download(const std::string& url);

  const Services services_;
  std::shared_ptr<JsBridgeMessageHandler> messages_;
  std::shared_ptr<ElementResourceUrlSchemeHandler> elements_;
  std::shared_ptr<JsNativeBridge> bridge_;
  std::unique_ptr<platform::WebView> view_;
  std::unique_ptr<platform::FilePanel> open_panel_;
  ContentWebViewDelegate* delegate_ = nullptr;
  platform::Window* window_ = nullptr;
  bool js_initialized_ = false;
  platform::WeakPtrFactory<ContentWebView> weak_factory_{this};
};

#endif  // DESKTOP_MAC_DESKTOP_WEBVIEW_CONTENT_WEB_VIEW_H_
