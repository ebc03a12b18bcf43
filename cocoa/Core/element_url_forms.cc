/*
 * Decides whether a URL is a live-app request from its host and the shape of its path.
 * IsElementsUrl needs both: the host check compares the origin text without its scheme, and the
 * path is split once into decoded components that the three form checks then examine. Decoding
 * comes before any comparison, so an escaped spelling of a fixed segment matches like the plain
 * one.
 */
#include "cocoa/Core/element_url_forms.h"

#include "platform/url.h"
#include "syncer/core/base/percent_decode.h"

namespace {

bool IsElementsPrefix(const std::vector<std::string>& components) {
  return components.size() >= 4 && components[0] == "/" &&
         components[2] == "element";
}

}  // namespace

std::optional<std::string> ElementUrlForms::PercentDecode(std::string_view text) {
  return syncer::PercentDecode(text);
}

std::optional<std::vector<std::string>> ElementUrlForms::PathComponents(
    std::string_view path) {
  std::vector<std::string> components;
  if (!path.empty() && path.front() == '/') components.emplace_back("/");
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    // Empty segments are dropped: "//x/element/" gives "/", "x", "element".
    if (end > start) {
      std::optional<std::string> segment = PercentDecode(path.substr(start, end - start));
      // The explicit length 2 keeps the NUL in the search set; a plain literal would end at it.
      // "a%2Fb" decodes to "a/b" and gives none, as one component would then hold a separator.
      if (!segment || segment->find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
        return std::nullopt;
      }
      components.push_back(std::move(*segment));
    }
    start = end + 1;
  }
  return components;
}

bool ElementUrlForms::IsResourcePath(const std::vector<std::string>& components) {
  return components.size() >= 7 && IsElementsPrefix(components) &&
         components[3] == "resource";
}

bool ElementUrlForms::IsFramePath(const std::vector<std::string>& components) {
  return components.size() == 4 && IsElementsPrefix(components) &&
         (components[3] == kControllerFrame || components[3] == kViewFrame);
}

bool ElementUrlForms::IsApiPath(const std::vector<std::string>& components) {
  if (components.size() < 5 || !IsElementsPrefix(components) || components[3] != "api") {
    return false;
  }
  for (const std::string& component : components) {
    // Looks anywhere in the component, so "a..b" is refused as well as "..".
    if (component.find("..") != std::string::npos) return false;
  }
  return true;
}

bool ElementUrlForms::IsElementPath(std::string_view path) {
  const std::optional<std::vector<std::string>> components = PathComponents(path);
  return components && (IsResourcePath(*components) || IsFramePath(*components) ||
                        IsApiPath(*components));
}

std::string ElementUrlForms::OriginForUrl(const platform::Url& url, bool with_scheme) {
  std::string origin;
  if (with_scheme) origin = url.scheme() + "://";
  origin += url.host();
  if (url.port()) origin += ":" + *url.port();
  return origin;
}

bool ElementUrlForms::IsElementsHost(const platform::Url& url,
                                     std::string_view elements_base_host) {
  if (elements_base_host.empty() || !url.has_authority()) return false;
  // The port takes part in the comparison: "example.com:8080" does not match the base
  // "example.com".
  const std::string origin = OriginForUrl(url, /*with_scheme=*/false);
  if (origin == elements_base_host) return true;
  // For "app.example.com" (15) and the base "example.com" (11), index 15 - 11 - 1 = 3 must hold
  // the dot, so "badexample.com" fails. The size test also demands a character before that dot.
  return origin.size() > elements_base_host.size() + 1 &&
         origin.ends_with(elements_base_host) &&
         origin[origin.size() - elements_base_host.size() - 1] == '.';
}

bool ElementUrlForms::IsElementsUrl(const platform::Url& url,
                                    std::string_view elements_base_host) {
  return IsElementsHost(url, elements_base_host) && IsElementPath(url.path());
}
