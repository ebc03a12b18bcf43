#include "platform/fake/fake_web_context.h"

#include <algorithm>

#include "syncer/core/base/log.h"

namespace platform {

FakeWebContext::FakeWebContext() = default;

FakeWebContext::~FakeWebContext() { CHECK(views_.empty()); }

std::unique_ptr<WebView> FakeWebContext::NewWebView(
    const WebViewConfiguration& configuration, WebView* related) {
  for (const auto& [scheme, handler] : configuration.scheme_handlers) {
    CHECK(IsCustomScheme(scheme));
  }
  return std::make_unique<FakeWebView>(this, configuration,
                                       static_cast<FakeWebView*>(related));
}

void FakeWebContext::RemoveView(FakeWebView* view) { std::erase(views_, view); }

void FakeWebContext::RoutingChanged() { published_.push_back(http_routing()->state()); }

}  // namespace platform
