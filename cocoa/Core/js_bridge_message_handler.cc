#include "cocoa/Core/js_bridge_message_handler.h"

#include <utility>

#include "cocoa/Core/js_native_bridge.h"
#include "platform/web_request.h"
#include "syncer/core/base/log.h"

JsBridgeMessageHandler::JsBridgeMessageHandler(std::shared_ptr<JsNativeBridge> bridge,
                                               std::string app_origin,
                                               std::function<void()> js_initialized)
    : bridge_(std::move(bridge)),
      app_origin_(std::move(app_origin)),
      js_initialized_(std::move(js_initialized)) {}

JsBridgeMessageHandler::~JsBridgeMessageHandler() = default;

void JsBridgeMessageHandler::Install(const std::shared_ptr<JsBridgeMessageHandler>& handler,
                                     platform::UserContentController* controller) {
  controller->AddScriptMessageHandler(kJsInitialized, handler);
  controller->AddScriptMessageHandler(kHandleBinaryMessage, handler);
}

void JsBridgeMessageHandler::Uninstall(platform::UserContentController* controller) {
  controller->RemoveScriptMessageHandler(kJsInitialized);
  controller->RemoveScriptMessageHandler(kHandleBinaryMessage);
}

bool JsBridgeMessageHandler::FromApp(const platform::ScriptMessage& message) const {
  const std::string origin = platform::UrlOrigin(message.frame_url);
  if (message.main_frame && !app_origin_.empty() && origin == app_origin_) return true;
  LOG(ERROR) << "JsNativeBridge dropped a page message to " << message.handler_name
             << " from " << (message.main_frame ? "the main frame" : "a sub-frame")
             << " of origin \"" << origin << "\"";
  return false;
}

void JsBridgeMessageHandler::DidReceiveScriptMessage(platform::WebView* /*web_view*/,
                                                     const platform::ScriptMessage& message) {
  if (!FromApp(message)) return;
  if (message.handler_name == kJsInitialized) {
    if (js_initialized_) js_initialized_();
  } else if (message.handler_name == kHandleBinaryMessage) {
    if (!message.body) {
      LOG(ERROR) << "JsNativeBridge dropped a page message to " << message.handler_name
                 << " whose body is not text";
      return;
    }
    bridge_->HandleMessageBinary(*message.body);
  }
}
