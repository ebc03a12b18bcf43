// Takes the page messages of the bridge's two handlers and passes them on
// only when they come from where the web application runs: the view's main
// frame, on the app's own origin. Anything else (a sub-frame, another site
// the main frame was led to, a body that is not text) is dropped with an
// ERROR line naming the handler and the sender's origin.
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

#include "platform/web_view.h"

class JsNativeBridge;

class JsBridgeMessageHandler : public platform::ScriptMessageHandler {
 public:
  static constexpr char kJsInitialized[] = "ContentWebViewBridgeJsInitialized";
  static constexpr char kHandleBinaryMessage[] = "ContentWebViewBridgeHandleBinaryMessage";

  // `app_origin`: the origin of the web application's pages (UrlOrigin of
  // their URL, "file://" for the bundle's own files).
  JsBridgeMessageHandler(std::shared_ptr<JsNativeBridge> bridge, std::string app_origin,
                         std::function<void()> js_initialized);
  ~JsBridgeMessageHandler() override;

  // Registers one handler under both names.
  static void Install(const std::shared_ptr<JsBridgeMessageHandler>& handler,
                      platform::UserContentController* controller);
  static void Uninstall(platform::UserContentController* controller);

  void DidReceiveScriptMessage(platform::WebView* web_view,
                               const platform::ScriptMessage& message) override;

 private:
  // Whether `message` comes from the web application; logs when not.
  bool FromApp(const platform::ScriptMessage& message) const;

  const std::shared_ptr<JsNativeBridge> bridge_;
  const std::string app_origin_;
  const std::function<void()> js_initialized_;
};

#endif  // COCOA_CORE_JS_BRIDGE_MESSAGE_HANDLER_H_
