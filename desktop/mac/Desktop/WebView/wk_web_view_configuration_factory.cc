/*
 * Returns the configuration by value, built afresh on each call, so a caller can add to its own
 * copy without changing what the next web view gets.
 */
#include "desktop/mac/Desktop/WebView/wk_web_view_configuration_factory.h"

#include "cocoa/Core/http.h"

platform::WebViewConfiguration WKWebViewConfigurationFactory::StandardConfiguration() {
  platform::WebViewConfiguration configuration;
  configuration.application_name_for_user_agent = HTTP::ApplicationNameForUserAgent();
  configuration.preferences["allowFileAccessFromFileURLs"] = true;
  configuration.preferences["subpixelAntialiasedLayerTextEnabled"] = false;
  configuration.preferences["fullScreenEnabled"] = true;
  configuration.preferences["tabFocusesLinks"] = true;
  return configuration;
}
