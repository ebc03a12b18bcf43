/*
 * Ties the web views' requests to the accounts that answer them. The three protocol objects are
 * made once and shared with the routing as claims, while the lists those claims decide by are
 * pushed separately, as a snapshot of the host and accounts. Scheme handlers are instead made anew
 * for each web view configuration.
 */
#include "desktop/mac/Desktop/Core/url_protocols.h"

#include <string>
#include <vector>

#include "cocoa/Core/local_resource_url_scheme_handler.h"
#include "desktop/mac/Desktop/Core/blob_url_protocol.h"
#include "desktop/mac/Desktop/Core/element_resource_url_protocol.h"
#include "desktop/mac/Desktop/Core/element_resource_url_scheme_handler.h"
#include "desktop/mac/Desktop/Core/proxy_url_protocol.h"
#include "desktop/mac/Desktop/Core/resource_urls.h"
#include "desktop/mac/Desktop/Core/web_request_accounts.h"
#include "desktop/mac/Desktop/Core/web_request_claims.h"
#include "platform/http_routing.h"
#include "platform/web_view.h"

namespace {

std::vector<std::string> NonEmpty(std::vector<std::string> values) {
  std::erase_if(values, [](const std::string& value) { return value.empty(); });
  return values;
}

}  // namespace

URLProtocols::URLProtocols(platform::HttpRouting* routing, WebRequestAccounts* accounts)
    : routing_(routing),
      accounts_(accounts),
      elements_(std::make_shared<ElementResourceURLProtocol>(accounts)),
      blobs_(std::make_shared<BlobURLProtocol>(accounts)),
      proxy_(std::make_shared<ProxyURLProtocol>(accounts)) {}

URLProtocols::~URLProtocols() = default;

void URLProtocols::Register() {
  routing_->AddClaim(WebRequestClaims::kElementsClaim, elements_);
  routing_->AddClaim(WebRequestClaims::kBlobsClaim, blobs_);
  routing_->AddClaim(WebRequestClaims::kProxyClaim, proxy_);
  // Reads the host and the accounts as they are at this moment, so they must be in place before
  // Register, or be published again afterwards.
  PublishClaimData();
}

// Sets every list on each call, empty ones too, so that nothing of an account that signed out
// stays behind.
void URLProtocols::PublishClaimData() {
  const Host host = accounts_->CurrentHost();
  const std::vector<std::string> users = accounts_->SignedInUserIds();
  routing_->SetClaimData(WebRequestClaims::kElementsHosts, NonEmpty({host.elements_base_host()}));
  routing_->SetClaimData(WebRequestClaims::kWebBaseUrls, NonEmpty(host.all_web_base_urls()));
  // Every account's file cache shares the container's host.
  routing_->SetClaimData(WebRequestClaims::kCdnBaseUrls,
                         users.empty() ? std::vector<std::string>()
                                       : NonEmpty({host.cdn_base_url()}));
  routing_->SetClaimData(WebRequestClaims::kUserIds, users);
  routing_->SetClaimData(WebRequestClaims::kProxyWebOrigins, NonEmpty({host.web_base_url()}));
  routing_->SetClaimData(WebRequestClaims::kAppPages, ResourceUrls::AppPageUrls());
}

std::shared_ptr<ElementResourceUrlSchemeHandler> URLProtocols::ConfigureWebView(
    platform::WebViewConfiguration* configuration,
    platform::WeakPtr<ElementResourceUrlSchemeHandlerDelegate> delegate) {
  // One handler per configuration, because each carries the delegate of its own view.
  auto elements = std::make_shared<ElementResourceUrlSchemeHandler>(accounts_);
  elements->set_delegate(std::move(delegate));
  // The configuration and the caller share ownership of the handler. The entry has to be there
  // before a view is made from the configuration.
  configuration->scheme_handlers[ElementResourceUrlSchemeHandler::kScheme] = elements;
  if (ResourceUrls::UsingLocalResources()) {
    configuration->scheme_handlers[LocalResourceUrlSchemeHandler::kScheme] =
        std::make_shared<LocalResourceUrlSchemeHandler>(ResourceUrls::LocalResourceOrigin());
  }
  return elements;
}
