/*
 * Admits page messages and hands them to the bridge or to the ready callback.
 * DidReceiveScriptMessage asks FromApp first, which judges a file URL by its path through
 * InWebFolder and any other URL by its origin. The web folder is resolved at construction and a
 * page's path at each message, so the two compare as plain text. A folder that does not resolve
 * becomes empty, and an empty folder or origin matches nothing.
 */
#include "cocoa/Core/js_bridge_message_handler.h"

#include <filesystem>
#include <optional>
#include <utility>

#include "cocoa/Core/file_url.h"
#include "cocoa/Core/js_native_bridge.h"
#include "platform/url.h"
#include "platform/web_request.h"
#include "syncer/core/base/log.h"

namespace {

// The folder with symbolic links resolved; "" when it does not resolve.
std::string ResolvedFolder(const std::string& folder) {
  if (folder.empty()) return std::string();
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(folder, error);
  if (error) {
    LOG(ERROR) << "JsNativeBridge cannot resolve the app's web folder: " << error.message()
               << "; no file page will reach the bridge";
    return std::string();
  }
  return resolved.string();
}

// Compares whole path components, so "/a/../b" is caught but a file named "..b" is not.
bool HasDotSegment(const std::filesystem::path& path) {
  for (const std::filesystem::path& part : path) {
    if (part == ".." || part == ".") return true;
  }
  return false;
}

}  // namespace

JsBridgeMessageHandler::JsBridgeMessageHandler(std::shared_ptr<JsNativeBridge> bridge,
                                               const AppPages& app_pages,
                                               std::function<void()> js_initialized)
    : bridge_(std::move(bridge)),
      web_folder_(ResolvedFolder(app_pages.web_folder)),
      app_origin_(app_pages.origin),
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

bool JsBridgeMessageHandler::InWebFolder(const platform::Url& url) const {
  if (web_folder_.empty()) return false;
  const std::optional<std::string> path = FileUrl::PathOf(url);
  // Looked at before resolving, because canonical would remove the dot segments and hide them.
  if (!path || HasDotSegment(*path)) return false;
  // With the web folder "/A/Web", "/A/Web/i.html" passes. "/A/Website/i.html" shares the prefix
  // but has "s" where the slash must be, and the folder itself fails the size test. A file that
  // does not exist fails to resolve and is refused.
  std::error_code error;
  const std::string resolved = std::filesystem::canonical(*path, error).string();
  if (error) return false;
  // Inside, not a sibling that shares the folder's name as a prefix.
  return resolved.size() > web_folder_.size() && resolved.starts_with(web_folder_) &&
         resolved[web_folder_.size()] == '/';
}

bool JsBridgeMessageHandler::FromApp(const platform::ScriptMessage& message) const {
  const std::optional<platform::Url> url = platform::Url::Parse(message.frame_url);
  const bool file = url && url->scheme() == "file";
  const std::string origin = platform::UrlOrigin(message.frame_url);
  // The empty check keeps an unset app origin from matching a message whose origin is empty too.
  const bool app_page = file ? InWebFolder(*url) : !app_origin_.empty() && origin == app_origin_;
  if (message.main_frame && app_page) return true;
  std::string sender = "origin \"" + origin + "\"";
  if (file) sender = app_page ? "an app file" : "a file outside the app's web folder";
  LOG(ERROR) << "JsNativeBridge dropped a page message to " << message.handler_name << " from "
             << (message.main_frame ? "the main frame" : "a sub-frame") << " of " << sender;
  return false;
}

void JsBridgeMessageHandler::DidReceiveScriptMessage(platform::WebView* /*web_view*/,
                                                     const platform::ScriptMessage& message) {
  // Comes before the name is looked at, so neither handler can be reached from a page that is not
  // the app's.
  if (!FromApp(message)) return;
  if (message.handler_name == kJsInitialized) {
    if (js_initialized_) js_initialized_();
  } else if (message.handler_name == kHandleBinaryMessage) {
    if (!message.body) {
      LOG(ERROR) << "JsNativeBridge dropped a page message to " << message.handler_name
                 << " whose body is not text";
      return;
    }
    if (bridge_ == nullptr) {
      LOG(ERROR) << "JsNativeBridge dropped a page message to " << message.handler_name
                 << " that came before the window's bridge";
      return;
    }
    bridge_->HandleMessageBinary(*message.body);
  }
}
