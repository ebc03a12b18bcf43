/*
 * Decides whether a web request is one the program serves itself, from its URL, headers, main
 * document and the published claim data. Three predicates, registered by name at the end, cover
 * element files, blobs with content-delivery files, and proxied API calls; each runs a chain of
 * tests in which one failure leaves the request unclaimed. They share the helpers for query
 * values, page comparison and list lookup. Nothing is stored between calls, and a list missing
 * from the claim data counts as empty.
 */
#include "desktop/mac/Desktop/Core/web_request_claims.h"

#include <algorithm>

#include "cocoa/Core/element_url_forms.h"
#include "platform/url.h"
#include "syncer/core/base/utf8.h"

namespace {

constexpr std::string_view kBlobComponent = "blob";
constexpr std::string_view kRejectedExtensions[] = {"mp4"};

// Gives none both for a malformed escape and for bytes that decode but are not valid UTF-8, so
// callers compare only well-formed text.
std::optional<std::string> Decoded(std::string_view text) {
  std::optional<std::string> decoded = ElementUrlForms::PercentDecode(text);
  if (!decoded || !syncer::IsValidUtf8(*decoded)) return std::nullopt;
  return decoded;
}

std::optional<std::vector<std::string>> Components(const platform::Url& url) {
  return ElementUrlForms::PathComponents(url.path());
}

// The URL as the comparison of pages reads it: without its fragment.
std::string WithoutFragment(std::string_view url) {
  const size_t hash = url.rfind('#');
  return std::string(hash == std::string_view::npos ? url : url.substr(0, hash));
}

bool SamePage(const platform::Url& a, const platform::Url& b) {
  // File URLs match on decoded paths, so "/a%20b" equals "/a b", and their queries are ignored. A
  // path that fails to decode matches nothing, not even itself.
  if (a.scheme() == "file" && b.scheme() == "file") {
    const std::optional<std::string> path_a = ElementUrlForms::PercentDecode(a.path());
    const std::optional<std::string> path_b = ElementUrlForms::PercentDecode(b.path());
    return path_a && path_b && *path_a == *path_b && a.host() == b.host();
  }
  // Other URLs are compared as parsed, without decoding, and the query counts: the same page with
  // a different query is a different page.
  return a.scheme() == b.scheme() && a.has_authority() == b.has_authority() &&
         a.host() == b.host() && a.port() == b.port() && a.path() == b.path() &&
         a.query() == b.query();
}

}  // namespace

bool WebRequestClaims::Lists(const platform::ClaimData& data, const char* key,
                             std::string_view value) {
  // The lookup uses find so that a key nobody published reads as "not listed". Values must match
  // exactly, as whole strings.
  const auto it = data.find(key);
  return it != data.end() &&
         std::find(it->second.begin(), it->second.end(), value) != it->second.end();
}

std::optional<std::string> WebRequestClaims::QueryValue(const platform::Url& url,
                                                        std::string_view name) {
  if (!url.query()) return std::nullopt;
  const std::string_view query = *url.query();
  std::optional<std::string> value;
  size_t start = 0;
  // `start` may equal the size, as after a trailing "&"; that yields an empty pair, which is
  // skipped. The last pair sets `start` to size + 1, which ends the loop.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(start, end - start);
    start = end + 1;
    const size_t equals = pair.find('=');
    // Only pairs with exactly one "=" count: both "user_id" and "user_id=a=b" are passed over and
    // leave an earlier value in place.
    if (equals == std::string_view::npos || pair.find('=', equals + 1) != std::string_view::npos) {
      continue;
    }
    const std::optional<std::string> key = Decoded(pair.substr(0, equals));
    // The key is decoded before the comparison, so "user%5Fid=7" also names "user_id".
    if (!key || *key != name) continue;
    // Assigning without leaving the loop makes the last pair win: "user_id=7&user_id=9" gives "9".
    // If the last value does not decode, it clears the earlier one as well.
    value = Decoded(pair.substr(equals + 1));
  }
  return value;
}

bool WebRequestClaims::IsBlobRequest(const platform::Url& url) {
  const std::optional<std::vector<std::string>> components = Components(url);
  // The size test has to come before the index, which would otherwise read past the end of a short
  // path.
  return components && components->size() == 5 && (*components)[2] == kBlobComponent;
}

bool WebRequestClaims::IsAppPage(std::string_view url, const std::vector<std::string>& pages) {
  const std::optional<platform::Url> page = platform::Url::Parse(WithoutFragment(url));
  if (!page) return false;
  for (const std::string& listed : pages) {
    // A listed page that does not parse is skipped, and the remaining ones are still tried.
    const std::optional<platform::Url> app = platform::Url::Parse(listed);
    if (app && SamePage(*page, *app)) return true;
  }
  return false;
}

bool WebRequestClaims::FromOwnPage(const platform::WebRequest& request) {
  const std::optional<std::string> origin = platform::FindHeader(request.headers, kOriginHeader);
  if (!origin) return true;
  const std::string page = platform::UrlOrigin(request.main_document_url);
  // The emptiness test keeps an empty "Origin" header from matching a main document that has no
  // origin.
  return !page.empty() && *origin == page;
}

void WebRequestClaims::AllowRequestOrigin(const platform::WebRequest& request,
                                          platform::HttpHeaders* headers) {
  std::optional<std::string> origin = platform::FindHeader(request.headers, kOriginHeader);
  if (!origin) return;
  headers->emplace_back("Access-Control-Allow-Origin", std::move(*origin));
  // The answer now differs by requesting origin, so caches must not reuse it for another one. Both
  // headers are appended; existing entries in `headers` are left alone.
  headers->emplace_back("Vary", "Origin");
}

bool WebRequestClaims::ClaimsElementRequest(const platform::WebRequest& request,
                                            const platform::ClaimData& data) {
  const std::optional<platform::Url> url = platform::Url::Parse(request.url);
  const auto hosts = data.find(kElementsHosts);
  if (!url || hosts == data.end()) return false;
  for (const std::string& host : hosts->second) {
    if (ElementUrlForms::IsElementsUrl(*url, host)) return true;
  }
  return false;
}

bool WebRequestClaims::ClaimsBlobRequest(const platform::WebRequest& request,
                                         const platform::ClaimData& data) {
  const std::optional<platform::Url> url = platform::Url::Parse(request.url);
  if (!url) return false;
  // The file cache's own fetches.
  if (url->fragment() == "noloop") return false;
  if (url->scheme() == "file") return false;
  const std::optional<std::string> extension = QueryValue(*url, "extension");
  // This runs before the two kinds of file are told apart, so a listed extension rules out blobs
  // and content-delivery files alike.
  if (extension && std::find(std::begin(kRejectedExtensions), std::end(kRejectedExtensions),
                             *extension) != std::end(kRejectedExtensions)) {
    return false;
  }
  const std::string origin = ElementUrlForms::OriginForUrl(*url, /*with_scheme=*/true);
  // Blobs on a web host are claimed before the account tests below, so they are taken whatever
  // "user_id" says. A request that fails here can still qualify as a content-delivery file.
  if (Lists(data, kWebBaseUrls, origin) && IsBlobRequest(*url)) return true;

  // A content-delivery file, for a signed-in account.
  const std::optional<std::string> user_id = QueryValue(*url, kActiveUserIdParam);
  if (user_id) {
    // With only "7" signed in, a request naming "9" is left alone, while one naming nobody passes
    // because at least one account exists.
    if (!Lists(data, kUserIds, *user_id)) return false;
  } else {
    const auto users = data.find(kUserIds);
    if (users == data.end() || users->second.empty()) return false;
  }
  if (!Lists(data, kCdnBaseUrls, origin)) return false;
  const std::optional<std::vector<std::string>> components = Components(*url);
  if (!components || components->size() != 2) return false;
  if (url->path().starts_with("/macosx_")) return false;
  const std::optional<std::string> accept = platform::FindHeader(request.headers, "Accept");
  if (accept && accept->find("text/css") != std::string::npos) return false;
  return true;
}

bool WebRequestClaims::ClaimsProxyRequest(const platform::WebRequest& request,
                                          const platform::ClaimData& data) {
  const std::optional<platform::Url> url = platform::Url::Parse(request.url);
  if (!url) return false;
  if (!Lists(data, kProxyWebOrigins, ElementUrlForms::OriginForUrl(*url, true))) return false;
  // The marker is looked for as plain text anywhere in the raw query; it needs no value and is not
  // decoded.
  if (!url->query() || url->query()->find(kProxyMarker) == std::string::npos) return false;
  // The header's presence is enough, whatever its value. Without this test a re-issued request,
  // which can keep its marker, could be claimed again and go round in a loop.
  if (platform::FindHeader(request.headers, kApiRequestHeader)) return false;
  // Blob URLs stay out of the proxy even when marked, including those the blob claim turns down
  // for their extension.
  if (IsBlobRequest(*url)) return false;
  const auto pages = data.find(kAppPages);
  return pages != data.end() && IsAppPage(request.main_document_url, pages->second);
}

// The predicates are registered as plain function pointers and carry no state, so anything a new
// test needs must arrive in the request or the claim data.
DRUX_REGISTER_HTTP_CLAIM(WebRequestClaims::kElementsClaim,
                         &WebRequestClaims::ClaimsElementRequest);
DRUX_REGISTER_HTTP_CLAIM(WebRequestClaims::kBlobsClaim, &WebRequestClaims::ClaimsBlobRequest);
DRUX_REGISTER_HTTP_CLAIM(WebRequestClaims::kProxyClaim, &WebRequestClaims::ClaimsProxyRequest);
