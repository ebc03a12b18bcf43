// Which of the web views' http(s) requests the program serves itself, as
// pure predicates of the request and the claim data the program publishes
// (URLProtocols keeps that data current):
//
// - "drux-elements": live-app files on the live-app host (ElementResourceURLProtocol);
// - "drux-blobs": attachment blobs on a web host and content-delivery files
//   of the accounts' file cache (BlobURLProtocol);
// - "drux-proxy": API requests that an app page marks to be made as its
//   account (ProxyURLProtocol). Only requests whose main document is one of
//   the app's pages are taken, so no other page gets the account's token.
//
// Claims decide by the request's URL and main document only, as the web
// process sees them. Who may use what a claim serves is the handlers'
// check: a request acts only for its own page (FromOwnPage), so a frame of
// another origin inside an app page gets nothing in the account's name.
//
// Also built into the web-process extension: standard library, platform's
// url, web_request and http_claims, and cocoa/Core/element_url_forms only.
//
// Thread contract: stateless; safe from any thread.

#ifndef DESKTOP_MAC_DESKTOP_CORE_WEB_REQUEST_CLAIMS_H_
#define DESKTOP_MAC_DESKTOP_CORE_WEB_REQUEST_CLAIMS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_claims.h"
#include "platform/web_request.h"

namespace platform {
class Url;
}  // namespace platform

class WebRequestClaims {
 public:
  static constexpr char kElementsClaim[] = "drux-elements";
  static constexpr char kBlobsClaim[] = "drux-blobs";
  static constexpr char kProxyClaim[] = "drux-proxy";

  // Claim data: the live-app host of the current server host.
  static constexpr char kElementsHosts[] = "elements-hosts";
  // Every web base URL of the host (blob origins).
  static constexpr char kWebBaseUrls[] = "web-base-urls";
  // The content-delivery base URL of the accounts' file caches.
  static constexpr char kCdnBaseUrls[] = "cdn-base-urls";
  // The signed-in accounts.
  static constexpr char kUserIds[] = "user-ids";
  // The host's web base URL, whose requests may be proxied.
  static constexpr char kProxyWebOrigins[] = "proxy-web-origins";
  // The app's own pages (main page, hybrid window, surveys).
  static constexpr char kAppPages[] = "app-pages";

  // The query parameter naming the account a request is made for.
  static constexpr char kActiveUserIdParam[] = "user_id";
  static constexpr char kOriginHeader[] = "Origin";
  // The query word that marks a request to be proxied.
  static constexpr char kProxyMarker[] = "proxy_request_in_native";
  // Marks a request the program already re-issued.
  static constexpr char kApiRequestHeader[] = "X-Drux-Api-Request";

  static bool ClaimsElementRequest(const platform::WebRequest& request,
                                   const platform::ClaimData& data);
  static bool ClaimsBlobRequest(const platform::WebRequest& request,
                                const platform::ClaimData& data);
  static bool ClaimsProxyRequest(const platform::WebRequest& request,
                                 const platform::ClaimData& data);

  // Exactly five path components, the third "blob".
  static bool IsBlobRequest(const platform::Url& url);
  // The decoded value of query parameter `name`, read as the shell's query
  // parser reads it (the last pair wins; a value that does not decode
  // counts as absent); none when absent.
  static std::optional<std::string> QueryValue(const platform::Url& url,
                                               std::string_view name);
  // Whether `url`, without its fragment, is one of `pages`: file URLs by
  // their decoded paths, others by scheme, host, port, path and query.
  static bool IsAppPage(std::string_view url, const std::vector<std::string>& pages);

  // Whether `request` acts for its own page: its "Origin", where it has
  // one, is the origin of its main document. An opaque origin ("null": a
  // sandboxed or data frame) never is.
  static bool FromOwnPage(const platform::WebRequest& request);
  // Lets the request's own origin read the answer when it names one; never
  // a wildcard. For answers to requests FromOwnPage admitted.
  static void AllowRequestOrigin(const platform::WebRequest& request,
                                 platform::HttpHeaders* headers);

 private:
  static bool Lists(const platform::ClaimData& data, const char* key,
                    std::string_view value);
};

#endif  // DESKTOP_MAC_DESKTOP_CORE_WEB_REQUEST_CLAIMS_H_
