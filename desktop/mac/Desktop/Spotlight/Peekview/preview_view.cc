#include "desktop/mac/Desktop/Spotlight/Peekview/preview_view.h"

#include <webkit2/webkit2.h>

#include <cstdio>

namespace peekview {

namespace {

constexpr char kFirstLoadKey[] = "peekview-first-load";

// The page's own policy says the same; the view holds it whatever the page.
constexpr char kViewPolicy[] =
    "default-src 'none'; style-src 'unsafe-inline' file: data:; img-src file: data:";

// The page that LoadPreviewPage asked for loads; every later navigation (a
// refresh, a link, a frame, a new window) is cancelled.
gboolean DecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                      WebKitPolicyDecisionType type, gpointer /*data*/) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      g_object_get_data(G_OBJECT(view), kFirstLoadKey) != nullptr) {
    g_object_set_data(G_OBJECT(view), kFirstLoadKey, nullptr);
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  std::fprintf(stderr, "peekview: refused a navigation away from the preview\n");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean RefuseDestination(WebKitDownload* download, const char* /*suggested*/, gpointer) {
  webkit_download_cancel(download);
  return TRUE;
}

// Nothing of a preview is saved: WebKit would write into the Downloads
// folder under the server's name, and remove a file of that name when the
// download fails.
void RefuseDownload(WebKitWebContext* /*context*/, WebKitDownload* download, gpointer view) {
  if (webkit_download_get_web_view(download) != view) return;
  g_signal_connect(download, "decide-destination", G_CALLBACK(RefuseDestination), nullptr);
  webkit_download_cancel(download);
  std::fprintf(stderr, "peekview: refused a download\n");
}

}  // namespace

WebKitWebView* NewPreviewView() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, FALSE);
  webkit_settings_set_enable_javascript_markup(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings,
                                            "default-content-security-policy", kViewPolicy,
                                            nullptr));
  g_object_unref(settings);
  webkit_web_view_set_zoom_level(view, kPreviewZoom);
  g_signal_connect(view, "decide-policy", G_CALLBACK(DecidePolicy), nullptr);
  g_signal_connect_object(webkit_web_view_get_context(view), "download-started",
                          G_CALLBACK(RefuseDownload), view, static_cast<GConnectFlags>(0));
  return view;
}

void LoadPreviewPage(WebKitWebView* view, const std::string& page,
                     const std::string& base_url) {
  g_object_set_data(G_OBJECT(view), kFirstLoadKey, GINT_TO_POINTER(1));
  GBytes* bytes = g_bytes_new(page.data(), page.size());
  webkit_web_view_load_bytes(view, bytes, "text/html", "utf-8", base_url.c_str());
  g_bytes_unref(bytes);
}

}  // namespace peekview
