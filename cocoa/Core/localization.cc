#include "cocoa/Core/localization.h"

#include <cstdlib>

std::string Localization::LocaleName(std::string_view language,
                                     std::string_view region) {
  if (language == "zh") region = "CN";
  std::string name(language);
  if (!region.empty()) {
    name += '_';
    name += region;
  }
  return name;
}

std::string Localization::LocaleNameOfPosixLocale(
    std::string_view posix_locale) {
  // language[_region][.codeset][@modifier]
  const size_t end = posix_locale.find_first_of(".@");
  std::string_view tag = posix_locale.substr(0, end);
  if (tag.empty() || tag == "C" || tag == "POSIX") return "en_US";
  const size_t underscore = tag.find('_');
  if (underscore == std::string_view::npos) return LocaleName(tag, "");
  return LocaleName(tag.substr(0, underscore), tag.substr(underscore + 1));
}

std::string Localization::CurrentLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') {
      return LocaleNameOfPosixLocale(value);
    }
  }
  return LocaleNameOfPosixLocale("");
}
