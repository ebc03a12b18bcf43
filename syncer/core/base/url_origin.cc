/*
 * Splits URLs into scheme, host and port with libcurl's URL parser and judges them by those parts.
 * IsPermittedUrl and IsSameOrigin both go through ParseUrlOrigin, so they see lower-cased names
 * and a filled-in port. A URL that does not parse makes either one answer false.
 */
#include "syncer/core/base/url_origin.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace syncer {
namespace {

std::string Lower(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Copies one part of `url` into `out`; false when it is absent.
bool GetPart(CURLU* url, CURLUPart part, unsigned flags, std::string* out) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK) return false;
  *out = value;
  // The string belongs to libcurl's allocator, so it is copied out before being released here.
  curl_free(value);
  return true;
}

}  // namespace

bool ParseUrlOrigin(const std::string& url, UrlOrigin* origin) {
  CURLU* handle = curl_url();
  if (handle == nullptr) return false;
  std::string port;
  // The chain stops at the first failure, so origin may be partly filled when the function returns
  // false.
  const bool ok =
      curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      GetPart(handle, CURLUPART_SCHEME, 0, &origin->scheme) &&
      GetPart(handle, CURLUPART_HOST, 0, &origin->host) &&
      GetPart(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT, &port);
  curl_url_cleanup(handle);
  if (!ok || origin->host.empty()) return false;
  origin->scheme = Lower(origin->scheme);
  origin->host = Lower(origin->host);
  origin->port = std::strtol(port.c_str(), nullptr, 10);
  return true;
}

bool IsLoopbackHost(const std::string& host) {
  const std::string name = Lower(host);
  if (name == "localhost" || name == "[::1]") return true;
  in_addr address;
  if (inet_pton(AF_INET, name.c_str(), &address) != 1) return false;
  // The address is in network order; after ntohl the top byte is the first number, so 127 matches
  // and 128 does not.
  return (ntohl(address.s_addr) >> 24) == 127;
}

bool IsPermittedUrl(const std::string& url) {
  UrlOrigin origin;
  if (!ParseUrlOrigin(url, &origin)) return false;
  if (origin.scheme == "https") return true;
  return origin.scheme == "http" && IsLoopbackHost(origin.host);
}

bool IsSameOrigin(const std::string& a, const std::string& b) {
  UrlOrigin first, second;
  return ParseUrlOrigin(a, &first) && ParseUrlOrigin(b, &second) &&
         first.scheme == second.scheme && first.host == second.host &&
         first.port == second.port;
}

}  // namespace syncer
