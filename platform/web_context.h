// The web views' shared ground, in place of the platform's web-content
// process pool and default website data store: it makes every web view of
// the program and the back end's side of popovers (popover.h), holds the
// cookie store they share and the routing of their http(s) requests
// (http_routing.h), and serves the internal scheme "drux-intercept" for all
// of them.
//
// Every download the engine starts is stopped before it has a file and
// goes to the download rule of the view that started it (web_view.h); one
// of no view of the program is refused.
//
// The program's entry makes the back end's context and installs it; tests
// make a fake (platform/fake/). Making one installs it as Current();
// destroying it puts back whatever was installed before. Views must go
// before their context.
//
// Thread contract: main thread only, except that Current() may be read from
// any thread once installed.

#ifndef PLATFORM_WEB_CONTEXT_H_
#define PLATFORM_WEB_CONTEXT_H_

#include <memory>

#include "platform/http_routing.h"
#include "platform/web_view.h"

namespace platform {

class CookieStore;
class Popover;
class PopoverPeer;

class WebContext {
 public:
  virtual ~WebContext();

  WebContext(const WebContext&) = delete;
  WebContext& operator=(const WebContext&) = delete;

  // The installed context; a fatal check when there is none.
  static WebContext* Current();
  // The installed context, or null.
  static WebContext* CurrentIfAny();

  // A view on `configuration`. With `related` (a window the page of
  // `related` opened), it shares that view's web process. A scheme handler
  // for a scheme the engine serves itself is a fatal error.
  virtual std::unique_ptr<WebView> NewWebView(
      const WebViewConfiguration& configuration, WebView* related = nullptr) = 0;

  virtual CookieStore* shared_cookie_store() = 0;

  // For Popover: puts `popover` on screen among this context's views.
  virtual std::unique_ptr<PopoverPeer> NewPopoverPeer(Popover* popover) = 0;

  HttpRouting* http_routing() { return routing_.get(); }

 protected:
  WebContext();

  // Whether a configuration may install a handler for `scheme`.
  static bool IsCustomScheme(const std::string& scheme);

  // Called after every change of the routing state.
  virtual void RoutingChanged() {}

  // For back ends: `download`, stopped before the engine saved anything,
  // goes to the download rule of `view`; null (a view that went, or none of
  // the program's) or a view without a delegate refuses it.
  static void HandOverDownload(WebView* view, const DownloadRequest& download);

  // The handler of "drux-intercept" for every view.
  const std::shared_ptr<HttpRouting>& routing() const { return routing_; }

 private:
  const std::shared_ptr<HttpRouting> routing_;
  WebContext* const previous_;
};

}  // namespace platform

#endif  // PLATFORM_WEB_CONTEXT_H_
