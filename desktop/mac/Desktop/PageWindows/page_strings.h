// Reading the page's strings: bridge payloads are UTF-8, and a value that
// is not valid UTF-8 reads as the empty string.
//
// Thread contract: stateless.

#ifndef DESKTOP_MAC_DESKTOP_PAGEWINDOWS_PAGE_STRINGS_H_
#define DESKTOP_MAC_DESKTOP_PAGEWINDOWS_PAGE_STRINGS_H_

#include <string>

#include "syncer/core/base/utf8.h"

inline std::string Utf8OrEmpty(const std::string& bytes) {
  return syncer::IsValidUtf8(bytes) ? bytes : std::string();
}

#endif  // DESKTOP_MAC_DESKTOP_PAGEWINDOWS_PAGE_STRINGS_H_
