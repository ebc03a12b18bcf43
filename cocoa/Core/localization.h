// Locale names in the form the servers and the web resources expect: language
// code, "_", region code ("en_US"). Only the naming of locales lives here.
//
// Thread contract: stateless; the current locale is read from the process
// environment on every call.

#ifndef COCOA_CORE_LOCALIZATION_H_
#define COCOA_CORE_LOCALIZATION_H_

#include <string>
#include <string_view>

class Localization {
 public:
  // "zh" is always named with region "CN". Without a region the name is the
  // language alone.
  static std::string LocaleName(std::string_view language,
                                std::string_view region);

  // The name of a POSIX locale text such as "de_CH.UTF-8@euro"; "C", "POSIX"
  // and the empty text name "en_US".
  static std::string LocaleNameOfPosixLocale(std::string_view posix_locale);

  // The user's current locale (LC_ALL, else LC_MESSAGES, else LANG).
  static std::string CurrentLocaleName();
};

#endif  // COCOA_CORE_LOCALIZATION_H_
