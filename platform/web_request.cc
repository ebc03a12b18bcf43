/*
 * Finds header fields and reduces URLs to their origin.
 */
#include "platform/web_request.h"

#include <strings.h>

#include "platform/url.h"

namespace platform {

std::optional<std::string> FindHeader(const HttpHeaders& headers,
                                      std::string_view name) {
  for (const auto& [field, value] : headers) {
    // Sizes are compared first because strncasecmp looks at name.size() characters only: "Accept"
    // would otherwise match "Accept-Language".
    if (field.size() == name.size() &&
        strncasecmp(field.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return std::nullopt;
}

std::string UrlOrigin(std::string_view url) {
  const std::optional<Url> parsed = Url::Parse(url);
  if (!parsed || !parsed->has_authority()) return std::string();
  std::string origin = parsed->scheme() + "://" + parsed->host();
  if (parsed->port()) origin += ":" + *parsed->port();
  return origin;
}

}  // namespace platform
