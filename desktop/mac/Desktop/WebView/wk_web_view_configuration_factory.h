// The configuration every content web view is made from: the program's name
// in the user agent and the preferences the web application relies on. A
// new configuration each call, so each view has its own page-message
// handlers; all views share the web context's one pool of web processes.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_WEBVIEW_WK_WEB_VIEW_CONFIGURATION_FACTORY_H_
#define DESKTOP_MAC_DESKTOP_WEBVIEW_WK_WEB_VIEW_CONFIGURATION_FACTORY_H_

#include "platform/web_view.h"

class WKWebViewConfigurationFactory {
 public:
  static platform::WebViewConfiguration StandardConfiguration();
};

#endif  // DESKTOP_MAC_DESKTOP_WEBVIEW_WK_WEB_VIEW_CONFIGURATION_FACTORY_H_
