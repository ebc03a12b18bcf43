// File URLs and the local paths they name.
//
// Thread contract: stateless; safe from any thread.

#ifndef COCOA_CORE_FILE_URL_H_
#define COCOA_CORE_FILE_URL_H_

#include <optional>
#include <string>
#include <string_view>

#include "platform/url.h"

class FileUrl {
 public:
  // "file://" and the absolute `path`, percent-encoded but for "/"; none
  // when the path is not absolute.
  static std::optional<platform::Url> ForPath(std::string_view path);
  // The decoded path of a "file" URL on this machine (no host, or
  // "localhost"); none for any other URL, or a path that does not decode or
  // holds a NUL.
  static std::optional<std::string> PathOf(const platform::Url& url);
};

#endif  // COCOA_CORE_FILE_URL_H_
