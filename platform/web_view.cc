#include "platform/web_view.h"

namespace platform {

void UserContentController::AddScriptMessageHandler(
    const std::string& name, std::shared_ptr<ScriptMessageHandler> handler) {
  handlers_[name] = std::move(handler);
}

void UserContentController::RemoveScriptMessageHandler(const std::string& name) {
  handlers_.erase(name);
}

void UserContentController::Deliver(WebView* web_view,
                                    const ScriptMessage& message) const {
  const auto it = handlers_.find(message.handler_name);
  if (it == handlers_.end()) return;
  // The handler may remove itself while it runs.
  const std::shared_ptr<ScriptMessageHandler> handler = it->second;
  handler->DidReceiveScriptMessage(web_view, message);
}

}  // namespace platform
