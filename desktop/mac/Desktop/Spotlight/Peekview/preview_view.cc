#include "desktop/mac/Desktop/Spotlight/Peekview/preview_view.h"

#include <webkit2/webkit2.h>

namespace peekview {

WebKitWebView* NewPreviewView() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, FALSE);
  webkit_settings_set_enable_javascript_markup(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_settings(settings));
  g_object_unref(settings);
  webkit_web_view_set_zoom_level(view, kPreviewZoom);
  return view;
}

void LoadPreviewPage(WebKitWebView* view, const std::string& page,
                     const std::string& base_url) {
  GBytes* bytes = g_bytes_new(page.data(), page.size());
  webkit_web_view_load_bytes(view, bytes, "text/html", "utf-8", base_url.c_str());
  g_bytes_unref(bytes);
}

}  // namespace peekview
