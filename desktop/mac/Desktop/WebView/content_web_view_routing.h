// The process-wide switch that routes every web view's http and https
// requests through the program's URL protocols (the web context's
// HttpRouting). Routing is switched on once at the program's start. Pages
// that must reach the network as they are (the sign-in window, web dialogs
// whose forms post bodies) each keep a hold while they run; routing comes
// back only when the last hold goes, whatever order they close in.
//
// A page about to send a proxied request switches routing back on when it
// finds it off, but never over another page's hold: that page's requests
// would lose their bodies.
//
// Thread contract: main thread only; needs an installed WebContext.

#ifndef DESKTOP_MAC_DESKTOP_WEBVIEW_CONTENT_WEB_VIEW_ROUTING_H_
#define DESKTOP_MAC_DESKTOP_WEBVIEW_CONTENT_WEB_VIEW_ROUTING_H_

#include <memory>

#include "platform/http_routing.h"

class ContentWebViewRouting {
 public:
  // At the program's start.
  static void SwitchOn();
  // Whether http and https requests pass through the URL protocols now.
  static bool UseNSURLProtocolForHTTPRequests();
  // Routing stays off while the hold lives.
  [[nodiscard]] static std::unique_ptr<platform::HttpRouting::Hold> HoldOff();
  // The page is about to send a request the program must proxy.
  static void WillSendProxiedRequest();
};

#endif  // DESKTOP_MAC_DESKTOP_WEBVIEW_CONTENT_WEB_VIEW_ROUTING_H_
