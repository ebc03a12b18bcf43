/*
 * Routes page messages to handlers by name, and supplies the default download refusal with the
 * shortened URL text it logs.
 */
#include "platform/web_view.h"

#include "syncer/core/base/log.h"

namespace platform {

// Falls back in steps: the origin, then the scheme with its colon ("mailto:a@b" gives "mailto:"),
// then a fixed phrase.
std::string OriginForLog(std::string_view url) {
  const std::string origin = UrlOrigin(url);
  if (!origin.empty()) return origin;
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return "a URL without a scheme";
  // Text before the colon is logged only if it could be a scheme, so "a b:c" gives the fixed
  // phrase and none of its own text.
  for (const char c : url.substr(0, colon)) {
    const bool scheme_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!scheme_char) return "a URL without a scheme";
  }
  return std::string(url.substr(0, colon)) + ":";
}

void WebViewDelegate::HandleDownload(WebView* /*web_view*/, const DownloadRequest& download) {
  LOG(WARN) << "Refused a download in a web view that takes none, from "
            << OriginForLog(download.url);
}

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
  // Nothing may use `it` after this call, since a handler that removes itself invalidates it.
  handler->DidReceiveScriptMessage(web_view, message);
}

}  // namespace platform
