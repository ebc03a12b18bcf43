// What a web view asks of the network: a request's URL, method and header
// fields, and the URL of the page it is made for. Navigation decisions,
// scheme handlers and the claiming of http(s) requests all read it.
//
// Also built into the web-process extension, so it uses the standard
// library only.
//
// Thread contract: value types; no shared state.

#ifndef PLATFORM_WEB_REQUEST_H_
#define PLATFORM_WEB_REQUEST_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// Header fields in the order they came; names compare without case.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The value of the first field named `name`, or none.
std::optional<std::string> FindHeader(const HttpHeaders& headers,
                                      std::string_view name);

struct WebRequest {
  std::string url;
  std::string method = "GET";
  HttpHeaders headers;
  // The top-level page the request is made for; empty when not known.
  std::string main_document_url;
};

// Scheme, "://", host and ":" port when the URL names one, as the URL
// writes them (the scheme in lower case); "" when `url` does not parse or
// has no authority. A file URL gives "file://".
std::string UrlOrigin(std::string_view url);

}  // namespace platform

#endif  // PLATFORM_WEB_REQUEST_H_
