// Where a URL points, for the transport's safety rules: which URLs may be
// fetched at all, and which may receive the account's session token.
//
// Thread contract: stateless; safe from any thread.

#ifndef SYNCER_CORE_BASE_URL_ORIGIN_H_
#define SYNCER_CORE_BASE_URL_ORIGIN_H_

#include <string>

namespace syncer {

struct UrlOrigin {
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 literals keep their brackets
  long port = 0;       // the scheme's default port when the URL names none
};

// False when `url` is not an absolute URL with a scheme and a host.
bool ParseUrlOrigin(const std::string& url, UrlOrigin* origin);

// "localhost", 127.0.0.0/8 and [::1].
bool IsLoopbackHost(const std::string& host);

// https anywhere, http only to a loopback host; nothing else.
bool IsPermittedUrl(const std::string& url);

// Same scheme, host and port; false when either does not parse.
bool IsSameOrigin(const std::string& a, const std::string& b);

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_URL_ORIGIN_H_
