// The web context for tests: makes FakeWebViews and FakePopoverPeers,
// shares a FakeCookieStore among the views that are not ephemeral, records
// each routing state it would publish to the web processes, and hands the
// downloads the pages start to their views' rules as the real one does.
//
// Needs a FakePlatform. Making one installs it as WebContext::Current().
//
// Thread contract: single-threaded; everything runs on the test's thread.

#ifndef PLATFORM_FAKE_FAKE_WEB_CONTEXT_H_
#define PLATFORM_FAKE_FAKE_WEB_CONTEXT_H_

#include <memory>
#include <vector>

#include "platform/fake/fake_cookie_store.h"
#include "platform/fake/fake_popover_peer.h"
#include "platform/fake/fake_web_view.h"
#include "platform/web_context.h"

namespace platform {

class FakeWebContext : public WebContext {
 public:
  FakeWebContext();
  ~FakeWebContext() override;

  std::unique_ptr<WebView> NewWebView(const WebViewConfiguration& configuration,
                                      WebView* related = nullptr) override;
  CookieStore* shared_cookie_store() override { return &cookies_; }
  std::unique_ptr<PopoverPeer> NewPopoverPeer(Popover* popover) override;

  FakeCookieStore* fake_cookie_store() { return &cookies_; }
  // The live views, oldest first.
  const std::vector<FakeWebView*>& views() const { return views_; }
  // The peers of the live popovers, oldest first.
  const std::vector<FakePopoverPeer*>& popovers() const { return popovers_; }
  // The peer of `popover`, or null.
  FakePopoverPeer* PeerOf(const Popover* popover) const;
  // Each state published to the web processes, oldest first.
  const std::vector<RoutingState>& published_states() const { return published_; }

  // For FakeWebView.
  std::shared_ptr<SchemeHandler> routing_handler() const { return routing(); }
  void AddView(FakeWebView* view) { views_.push_back(view); }
  void RemoveView(FakeWebView* view);
  void AddPopover(FakePopoverPeer* peer) { popovers_.push_back(peer); }
  void RemovePopover(FakePopoverPeer* peer);
  // The page of `view` started `download`: stopped at once, as the real
  // back end stops it, and handed to the view's rule on a later turn of
  // the main loop, when the engine tells of it.
  void StartDownload(FakeWebView* view, DownloadRequest download);

 protected:
  void RoutingChanged() override;

 private:
  FakeCookieStore cookies_;
  std::vector<FakeWebView*> views_;
  std::vector<FakePopoverPeer*> popovers_;
  std::vector<RoutingState> published_;
};

}  // namespace platform

#endif  // PLATFORM_FAKE_FAKE_WEB_CONTEXT_H_
