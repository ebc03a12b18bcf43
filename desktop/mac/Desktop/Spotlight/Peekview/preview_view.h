// The web view that shows a preview page: scripts off (the
// thumbnail fragment comes from other users' documents; WebKitGTK 4.1 runs
// no plugins at all), page zoom 0.6, the
// bundle's web folder as base URL.
//
// The page stays what it was made: the view loads the page it is given and
// cancels every later navigation (a refresh, a link, a frame), loads
// nothing from the network whatever the page says, and saves no download.
// Each refusal writes a line to standard error.
//
// Thread contract: GTK's main thread.

#ifndef DESKTOP_MAC_DESKTOP_SPOTLIGHT_PEEKVIEW_PREVIEW_VIEW_H_
#define DESKTOP_MAC_DESKTOP_SPOTLIGHT_PEEKVIEW_PREVIEW_VIEW_H_

#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace peekview {

inline constexpr double kPreviewZoom = 0.6;

// A new view (floating reference, as GTK widgets are made).
WebKitWebView* NewPreviewView();
// Loads `page` as UTF-8 HTML with `base_url` (the web folder's file URL).
void LoadPreviewPage(WebKitWebView* view, const std::string& page,
                     const std::string& base_url);

}  // namespace peekview

#endif  // DESKTOP_MAC_DESKTOP_SPOTLIGHT_PEEKVIEW_PREVIEW_VIEW_H_
