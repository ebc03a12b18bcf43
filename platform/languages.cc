/*
 * Reads the locale variables of the environment, treating an unset variable and an empty one
 * alike.
 */
#include "platform/languages.h"

#include <cstdlib>
#include <string_view>

namespace platform {
namespace {

// The view points into the environment itself, so callers copy it before returning it.
std::string_view Variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

}  // namespace

std::string CurrentPosixLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::string_view value = Variable(name);
    if (!value.empty()) return std::string(value);
  }
  return std::string();
}

std::vector<std::string> PreferredPosixLocales() {
  std::vector<std::string> locales;
  std::string_view list = Variable("LANGUAGE");
  while (!list.empty()) {
    const size_t colon = list.find(':');
    const std::string_view entry = list.substr(0, colon);
    if (!entry.empty()) locales.emplace_back(entry);
    // Needed to end the loop: npos + 1 wraps to 0, and the list would never get shorter.
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  if (locales.empty()) locales.push_back(CurrentPosixLocale());
  return locales;
}

}  // namespace platform
