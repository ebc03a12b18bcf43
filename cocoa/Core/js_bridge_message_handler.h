// Takes the page messages of the bridge's two handlers and passes them on
// only when they come from where the web application runs: the view's main
// frame, showing one of the app's own pages. Anything else (a sub-frame,
// another site or local file the main frame was led to, a body that is not
// text) is dropped with an ERROR line naming the handler and, for web pages,
// the sender's origin (never a local path).
//
// An app page is a file inside the install's web folder (its path resolved,
// symbolic links included; no ".." on the way), or a page of the one origin
// that serves the app otherwise (a development or resource server). Every
// file URL has the same origin, so file pages are never judged by origin.
//
// "ContentWebViewBridgeHandleBinaryMessage" bodies go to the bridge;
// "ContentWebViewBridgeJsInitialized" tells that the page's bridge is ready.
//
// Thread contract: main thread only.

#ifndef COCOA_CORE_JS_BRIDGE_MESSAGE_HANDLER_H_
#define COCOA_CORE_JS_BRIDGE_MESSAGE_HANDLER_H_

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/web_view.h"

class JsNativeBridge;

namespace platform {
class Url;
}  // namespace platform

class JsBridgeMessageHandler : public platform::ScriptMessageHandler {
 public:
  static constexpr char kJsInitialized[] = "ContentWebViewBridgeJsInitialized";
  static constexpr char kHandleBinaryMessage[] = "ContentWebViewBridgeHandleBinaryMessage";

  // Where the app's pages are.
  struct AppPages {
    // The install's web folder (the bundle's resources and "Web"); empty:
    // no file page is the app's.
    std::string web_folder;
    // The origin (UrlOrigin) of app pages that are not files; empty: none.
    std::string origin;
  };

  JsBridgeMessageHandler(std::shared_ptr<JsNativeBridge> bridge, const AppPages& app_pages,
                         std::function<void()> js_initialized);
  ~JsBridgeMessageHandler() override;

  // A view may load its page before its window's bridge exists: until one
  // is set, binary messages are dropped with an ERROR line.
  void set_bridge(std::shared_ptr<JsNativeBridge> bridge) { bridge_ = std::move(bridge); }

  // Registers one handler under both names.
  static void Install(const std::shared_ptr<JsBridgeMessageHandler>& handler,
                      platform::UserContentController* controller);
  static void Uninstall(platform::UserContentController* controller);

  void DidReceiveScriptMessage(platform::WebView* web_view,
                               const platform::ScriptMessage& message) override;

 private:
  // Whether `message` comes from the web application; logs when not.
  bool FromApp(const platform::ScriptMessage& message) const;
  // Whether the file `url` names lies inside the web folder.
  bool InWebFolder(const platform::Url& url) const;

  std::shared_ptr<JsNativeBridge> bridge_;
  // Resolved once; empty when there is none or it does not resolve.
  const std::string web_folder_;
  const std::string app_origin_;
  const std::function<void()> js_initialized_;
};

#endif  // COCOA_CORE_JS_BRIDGE_MESSAGE_HANDLER_H_
