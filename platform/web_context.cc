/*
 * Tracks the current context in one atomic pointer and holds the rules shared by back ends for
 * schemes and downloads. Each context remembers the one it replaced, so contexts nest and must be
 * destroyed in reverse order of creation.
 */
#include "platform/web_context.h"

#include <atomic>

#include "platform/http_claims.h"
#include "syncer/core/base/log.h"

namespace platform {
namespace {

std::atomic<WebContext*> g_current{nullptr};

}  // namespace

WebContext::WebContext()
    : routing_(std::make_shared<HttpRouting>()), previous_(g_current.exchange(this)) {
  routing_->set_changed_callback([this] { RoutingChanged(); });
}

// With A made before B, destroying B makes A current again.
WebContext::~WebContext() { g_current.store(previous_); }

WebContext* WebContext::CurrentIfAny() { return g_current.load(); }

WebContext* WebContext::Current() {
  WebContext* current = g_current.load();
  CHECK(current != nullptr);
  return current;
}

bool WebContext::IsCustomScheme(const std::string& scheme) {
  static const char* const kEngineSchemes[] = {"http", "https", "file", "data",
                                               "about", "blob", kInterceptScheme};
  if (scheme.empty()) return false;
  for (const char* engine_scheme : kEngineSchemes) {
    if (scheme == engine_scheme) return false;
  }
  return true;
}

void WebContext::HandOverDownload(WebView* view, const DownloadRequest& download) {
  // The null test comes first because the second half calls through `view`.
  if (view == nullptr || view->delegate() == nullptr) {
    LOG(WARN) << "Refused a download of no web view that takes one, from "
              << OriginForLog(download.url);
    return;
  }
  view->delegate()->HandleDownload(view, download);
}

}  // namespace platform
