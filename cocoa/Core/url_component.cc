/*
 * Changes one part on a copy of the URL and leaves it to the URL's setter to judge the new part,
 * so the caller's URL stays as it was.
 */
#include "cocoa/Core/url_component.h"

#include <string>

std::optional<platform::Url> URLComponent::URLWithSubdomain(
    const platform::Url& url, std::string_view label) {
  // In front of the host, ":" would read as the start of a port and brackets as an IPv6 address.
  if (url.host().empty() || label.find_first_of(":[]") != std::string::npos) {
    return std::nullopt;
  }
  platform::Url rewritten = url;
  if (!rewritten.set_host(std::string(label) + "." + url.host())) {
    return std::nullopt;
  }
  return rewritten;
}

std::optional<platform::Url> URLComponent::URLWithPath(
    const platform::Url& url, std::string_view path) {
  platform::Url rewritten = url;
  if (!rewritten.set_path(std::string(path))) return std::nullopt;
  return rewritten;
}
