/*
 * Hands out a web view that has already begun loading and at once starts its replacement, so the
 * cache is full again before a take returns.
 */
#include "desktop/mac/Desktop/WebView/content_web_view_cache_warmer.h"

#include <optional>
#include <string>

#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/resource_urls.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "syncer/core/base/log.h"

ContentWebViewCacheWarmer::ContentWebViewCacheWarmer(const ContentWebView::Services& services)
    : services_(services) {}

ContentWebViewCacheWarmer::~ContentWebViewCacheWarmer() = default;

void ContentWebViewCacheWarmer::WarmUpContentWebViewCache() {
  cached_ = std::make_unique<ContentWebView>(services_);
  const std::optional<std::string> main = ResourceUrls::MainUrl();
  // The new view stays cached even when there is nothing to load, so a take still returns a view,
  // just an empty one.
  if (!main) {
    LOG(ERROR) << "The web application's main page is missing; windows will stay empty";
    return;
  }
  cached_->LoadUrl(*main);
}

std::unique_ptr<ContentWebView> ContentWebViewCacheWarmer::CreateContentWebView() {
  if (cached_ == nullptr) {
    const Application* container = Application::instance();
    if (Syncer* syncer = container != nullptr ? container->DefaultSyncer() : nullptr) {
      syncer->RecordMetric(kMissingCachedWebViewMetric);
    }
    WarmUpContentWebViewCache();
  }
  // The view has to leave the cache before warming, which assigns over cached_ and would destroy
  // it.
  std::unique_ptr<ContentWebView> taken = std::move(cached_);
  WarmUpContentWebViewCache();
  return taken;
}
