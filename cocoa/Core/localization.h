// The translation table of the shell's user-visible texts, and locale names
// in the form the servers and the web resources expect: language code, "_",
// region code ("en_US").
//
// Texts are keyed by their English text. A key may end with one space and a
// bracketed context ("Open [menu]") so that one English text can have several
// translations; the context is never shown.
//
// Thread contract: the table is read-only once made, so Translate may be
// called from any thread; the shared instance is made once, on first use. The
// locale operations read the process environment on every call.

#ifndef COCOA_CORE_LOCALIZATION_H_
#define COCOA_CORE_LOCALIZATION_H_

#include <string>
#include <string_view>
#include <vector>

#include "cocoa/Core/strings_file.h"

class Localization {
 public:
  // Made on first use from the table "Localizable.strings" of the installed
  // platform's bundle (in the user's language), and never released. A table
  // that cannot be read leaves it empty, with an ERROR line.
  static Localization* instance();

  explicit Localization(StringsTable strings);

  // Reads the table at `path`; empty (logged at ERROR) when it cannot be read
  // or parsed.
  static StringsTable LoadTable(const std::string& path);

  // The translation of `key`; without one, the key less its bracketed
  // context (the character before the last "[" goes too, normally the
  // space), or else the key itself.
  std::string Translate(std::string_view key) const;

  const StringsTable& strings() const { return strings_; }

  // "zh" is always named with region "CN". Without a region the name is the
  // language alone.
  static std::string LocaleName(std::string_view language,
                                std::string_view region);

  // The name of a POSIX locale text such as "de_CH.UTF-8@euro"; "C", "POSIX"
  // and the empty text name "en_US".
  static std::string LocaleNameOfPosixLocale(std::string_view posix_locale);

  // The user's current locale (LC_ALL, else LC_MESSAGES, else LANG).
  static std::string CurrentLocaleName();

  // One name for each of the user's preferred languages (LANGUAGE, else the
  // current locale), in order; duplicates stay.
  static std::vector<std::string> PreferredLocaleNames();

 private:
  const StringsTable strings_;
};

#endif  // COCOA_CORE_LOCALIZATION_H_
