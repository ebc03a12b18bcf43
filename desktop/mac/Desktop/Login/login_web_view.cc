#include "desktop/mac/Desktop/Login/login_web_view.h"

#include <algorithm>
#include <cstdio>

#include "cocoa/Core/http.h"
#include "platform/defaults.h"
#include "platform/platform.h"
#include "platform/web_context.h"

namespace {

// In the order they are looked for: open link in new window, download
// linked file, open with default application, open image in new window,
// download image, copy image, open frame in new window.
constexpr int kRemovedTags[] = {1, 2, 23, 4, 5, 6, 7};

}  // namespace

int LoginWebView::BrowserVersion(int system_major, int system_minor) {
  return system_major > 10 ? system_major + 3 : system_minor - 2;
}

platform::WebViewConfiguration LoginWebView::Configuration() {
  platform::WebViewConfiguration configuration;
  configuration.preferences["plugInsEnabled"] = true;
  configuration.preferences["peerConnectionEnabled"] = false;
  if (platform::Platform::Current()->defaults()->GetBool("enable-debug-ui")) {
    configuration.preferences["developerExtrasEnabled"] = true;
  }
  char version[64];
  std::snprintf(version, sizeof(version), "Version/%d.0 Safari/000.0 ",
                BrowserVersion(kSystemMajorVersion, kSystemMinorVersion));
  configuration.application_name_for_user_agent =
      version + HTTP::ApplicationNameForUserAgent();
  configuration.ephemeral = true;
  return configuration;
}

void LoginWebView::FilterContextMenu(std::vector<platform::ContextMenuItem>* items) {
  for (const int tag : kRemovedTags) {
    const auto it = std::find_if(items->begin(), items->end(),
                                 [tag](const auto& item) { return item.tag == tag; });
    if (it != items->end()) items->erase(it);
  }
}

LoginWebView::LoginWebView()
    : view_(platform::WebContext::Current()->NewWebView(Configuration())) {}

LoginWebView::~LoginWebView() = default;
