/*
 * Looks up user-visible texts in a table loaded from the bundle and turns POSIX locale texts into
 * names such as "en_US". The shared instance loads its table once through LoadTable; a failure is
 * logged and leaves Translate to fall back on the English key. The locale functions use no table:
 * they all end in LocaleName, which holds the rule for "zh".
 */
#include "cocoa/Core/localization.h"

#include <fstream>
#include <sstream>

#include "platform/bundle.h"
#include "platform/languages.h"
#include "platform/platform.h"
#include "syncer/core/base/log.h"

Localization* Localization::instance() {
  // A function-local static is initialised once even when threads race here. A failed load is kept
  // too, so a table that turns up later is not read.
  static Localization* const shared = [] {
    const std::optional<std::string> path =
        platform::Platform::Current()->bundle().PathForResource("Localizable",
                                                               "strings");
    if (!path) {
      LOG(ERROR) << "No translation table in the bundle; texts stay English";
      return new Localization(StringsTable());
    }
    return new Localization(LoadTable(*path));
  }();
  return shared;
}

Localization::Localization(StringsTable strings)
    : strings_(std::move(strings)) {}

StringsTable Localization::LoadTable(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  StringsTable table;
  std::string error;
  // A file that did not open has its fail bit set without the end-of-file bit, and so lands here;
  // an empty file stays good and goes on to the parser.
  if (!file.good() && !file.eof()) {
    LOG(ERROR) << "Could not read the translation table " << path;
  } else if (!StringsFile::Parse(text.str(), &table, &error)) {
    LOG(ERROR) << "Translation table " << path << " does not parse: " << error;
  }
  return table;
}

std::string Localization::Translate(std::string_view key) const {
  if (auto it = strings_.find(key); it != strings_.end()) return it->second;
  if (!key.empty() && key.back() == ']') {
    const size_t open = key.rfind('[');
    // At position 0 there is no character before the bracket, and `open - 1` would wrap round. For
    // "Open [menu]" `open` is 5, and the first 4 characters remain.
    if (open != std::string_view::npos && open != 0) {
      return std::string(key.substr(0, open - 1));
    }
  }
  return std::string(key);
}

std::string Localization::LocaleName(std::string_view language,
                                     std::string_view region) {
  // Replaces any region given, so "zh" with "TW" also becomes "zh_CN".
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
  // Cut before the comparison, so that "C.UTF-8" is recognised as "C". With neither mark, `end` is
  // npos and the whole text stays.
  std::string_view tag = posix_locale.substr(0, end);
  if (tag.empty() || tag == "C" || tag == "POSIX") return "en_US";
  const size_t underscore = tag.find('_');
  // Still goes through LocaleName, which gives a bare "zh" its region.
  if (underscore == std::string_view::npos) return LocaleName(tag, "");
  return LocaleName(tag.substr(0, underscore), tag.substr(underscore + 1));
}

std::string Localization::CurrentLocaleName() {
  return LocaleNameOfPosixLocale(platform::CurrentPosixLocale());
}

std::vector<std::string> Localization::PreferredLocaleNames() {
  std::vector<std::string> names;
  for (const std::string& locale : platform::PreferredPosixLocales()) {
    names.push_back(LocaleNameOfPosixLocale(locale));
  }
  return names;
}
