// The web views' network glue as the program sets it up at start: the
// live-app, blob and proxy URL protocols claim their http(s) requests
// through the web context's routing, in that order, and the claim data they
// decide by (live-app host, web and content-delivery origins, signed-in
// accounts, the app's pages) is published from the current host, accounts
// and resources mode. Whoever changes those (accounts signed in or out, a
// new host) calls PublishClaimData again.
//
// ConfigureWebView gives a content web view's configuration its scheme
// handlers: "drux-elements" always, "httpsq" while pages come from the local
// development server.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_CORE_URL_PROTOCOLS_H_
#define DESKTOP_MAC_DESKTOP_CORE_URL_PROTOCOLS_H_

#include <memory>

#include "platform/weak_ptr.h"

class BlobURLProtocol;
class ElementResourceURLProtocol;
class ElementResourceUrlSchemeHandler;
class ElementResourceUrlSchemeHandlerDelegate;
class ProxyURLProtocol;
class WebRequestAccounts;

namespace platform {
class HttpRouting;
struct WebViewConfiguration;
}  // namespace platform

class URLProtocols {
 public:
  // Neither is owned; both outlive this object.
  URLProtocols(platform::HttpRouting* routing, WebRequestAccounts* accounts);
  ~URLProtocols();

  URLProtocols(const URLProtocols&) = delete;
  URLProtocols& operator=(const URLProtocols&) = delete;

  // Adds the three claims and publishes their data. Once per routing.
  void Register();
  void PublishClaimData();

  // Installs the scheme handlers of a content web view; returns its
  // "drux-elements" handler, whose delegate is `delegate`.
  std::shared_ptr<ElementResourceUrlSchemeHandler> ConfigureWebView(
      platform::WebViewConfiguration* configuration,
      platform::WeakPtr<ElementResourceUrlSchemeHandlerDelegate> delegate);

 private:
  platform::HttpRouting* const routing_;
  WebRequestAccounts* const accounts_;
  const std::shared_ptr<ElementResourceURLProtocol> elements_;
  const std::shared_ptr<BlobURLProtocol> blobs_;
  const std::shared_ptr<ProxyURLProtocol> proxy_;
};

#endif  // DESKTOP_MAC_DESKTOP_CORE_URL_PROTOCOLS_H_
