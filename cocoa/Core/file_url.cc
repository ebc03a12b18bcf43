/*
 * Turns absolute local paths into file URLs and back, by encoding each segment on its own and
 * decoding the whole path at once.
 */
#include "cocoa/Core/file_url.h"

#include "cocoa/Core/url_coding.h"

std::optional<platform::Url> FileUrl::ForPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::string spec = "file://";
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    // Encoding between the slashes keeps them as separators, while "?" or "#" in a name cannot
    // start a query or fragment.
    spec += URLCoding::URLEncode(path.substr(start, slash - start));
    if (slash < path.size()) spec += '/';
    start = slash + 1;
  }
  return platform::Url::Parse(spec);
}

std::optional<std::string> FileUrl::PathOf(const platform::Url& url) {
  if (url.scheme() != "file" || !url.has_authority()) return std::nullopt;
  // Any other host names a file on another machine.
  if (!url.host().empty() && url.host() != "localhost") return std::nullopt;
  if (url.path().empty()) return std::nullopt;
  std::optional<std::string> path = URLCoding::URLDecode(url.path());
  // A NUL would cut the path short at the system call.
  if (path && path->find('\0') != std::string::npos) return std::nullopt;
  return path;
}
