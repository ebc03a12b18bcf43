// The user's languages as the process environment gives them.
//
// Thread contract: stateless; the environment is read on every call.

#ifndef PLATFORM_LANGUAGES_H_
#define PLATFORM_LANGUAGES_H_

#include <string>
#include <vector>

namespace platform {

// The locale of messages: LC_ALL, else LC_MESSAGES, else LANG; empty when
// none is set.
std::string CurrentPosixLocale();

// The user's languages in order of preference, as POSIX locale texts
// ("pt_BR", "fr"): the entries of LANGUAGE, else the current locale alone.
// Duplicates stay. Never empty: with nothing set, the current locale is "".
std::vector<std::string> PreferredPosixLocales();

}  // namespace platform

#endif  // PLATFORM_LANGUAGES_H_
