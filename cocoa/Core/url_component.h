// Rewrites of one part of a URL.
//
// Thread contract: stateless; safe from any thread.

#ifndef COCOA_CORE_URL_COMPONENT_H_
#define COCOA_CORE_URL_COMPONENT_H_

#include <optional>
#include <string_view>

#include "platform/url.h"

class URLComponent {
 public:
  // The URL with host "<label>.<host>"; none when it has no host or the
  // label does not fit in one.
  static std::optional<platform::Url> URLWithSubdomain(const platform::Url& url,
                                                       std::string_view label);
  // The URL with its path replaced; none when the path does not fit it.
  static std::optional<platform::Url> URLWithPath(const platform::Url& url,
                                                  std::string_view path);
};

#endif  // COCOA_CORE_URL_COMPONENT_H_
