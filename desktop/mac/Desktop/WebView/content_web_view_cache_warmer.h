// Keeps one content web view made and already loading the main page, so a
// new window does not wait for the page to load from scratch. Each take
// warms the next view; a take from an empty cache is counted with the
// metric "mac_missing_cached_webview" (on the default account; nothing is
// recorded without one).
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_WEBVIEW_CONTENT_WEB_VIEW_CACHE_WARMER_H_
#define DESKTOP_MAC_DESKTOP_WEBVIEW_CONTENT_WEB_VIEW_CACHE_WARMER_H_

#include <memory>

#include "desktop/mac/Desktop/WebView/content_web_view.h"

class ContentWebViewCacheWarmer {
 public:
  static constexpr char kMissingCachedWebViewMetric[] = "mac_missing_cached_webview";

  explicit ContentWebViewCacheWarmer(const ContentWebView::Services& services);
  ~ContentWebViewCacheWarmer();

  ContentWebViewCacheWarmer(const ContentWebViewCacheWarmer&) = delete;
  ContentWebViewCacheWarmer& operator=(const ContentWebViewCacheWarmer&) = delete;

  // A new cached view, loading the main page; the previous one goes.
  void WarmUpContentWebViewCache();
  // The cached view for a new window, with the next one warming.
  std::unique_ptr<ContentWebView> CreateContentWebView();
  const ContentWebView* cached_web_view() const { return cached_.get(); }

 private:
  const ContentWebView::Services services_;
  std::unique_ptr<ContentWebView> cached_;
};

#endif  // DESKTOP_MAC_DESKTOP_WEBVIEW_CONTENT_WEB_VIEW_CACHE_WARMER_H_
