/*
 * Tracks the views and popover peers of a test by raw pointer; whoever asked for one owns it. A
 * view adds and removes itself, and calls back here for downloads and routing.
 */
#include "platform/fake/fake_web_context.h"

#include <algorithm>
#include <utility>

#include "platform/main_loop.h"
#include "platform/platform.h"
#include "syncer/core/base/log.h"

namespace platform {

FakeWebContext::FakeWebContext() = default;

FakeWebContext::~FakeWebContext() {
  // A view calls RemoveView from its destructor, so one outliving its context would reach freed
  // memory. The test stops here instead.
  CHECK(views_.empty());
  CHECK(popovers_.empty());
}

std::unique_ptr<WebView> FakeWebContext::NewWebView(
    const WebViewConfiguration& configuration, WebView* related) {
  for (const auto& [scheme, handler] : configuration.scheme_handlers) {
    CHECK(IsCustomScheme(scheme));
  }
  return std::make_unique<FakeWebView>(this, configuration,
                                       static_cast<FakeWebView*>(related));
}

void FakeWebContext::RemoveView(FakeWebView* view) { std::erase(views_, view); }

std::unique_ptr<PopoverPeer> FakeWebContext::NewPopoverPeer(Popover* popover) {
  return std::make_unique<FakePopoverPeer>(this, popover);
}

FakePopoverPeer* FakeWebContext::PeerOf(const Popover* popover) const {
  for (FakePopoverPeer* peer : popovers_) {
    if (peer->popover() == popover) return peer;
  }
  return nullptr;
}

void FakeWebContext::RemovePopover(FakePopoverPeer* peer) { std::erase(popovers_, peer); }

void FakeWebContext::StartDownload(FakeWebView* view, DownloadRequest download) {
  // The view can be destroyed before this task runs, so the task keeps a weak pointer rather than
  // `view` itself.
  Platform::Current()->main_loop()->Post(
      [weak = view->GetWeakPtr(), download = std::move(download)] {
        HandOverDownload(weak.get(), download);
      });
}

void FakeWebContext::RoutingChanged() { published_.push_back(http_routing()->state()); }

}  // namespace platform
