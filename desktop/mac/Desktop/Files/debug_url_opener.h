// A development aid: "drux://dogfood/<desktop id>#<url>" opens the URL (form
// encoded: "+" for a blank, percent escapes) in the named program, and
// closes the main window that showed the link; a failure is told in a sheet
// on the main window.
//
// Links come from pages and messages, so it works only in development
// builds with the user default "enable-debug-ui" on, only for the desktop
// ids of a fixed list of browsers, and only for http and https URLs that do
// not begin with "-". It runs "gtk-launch <id> <url>" as an argument vector,
// never through a shell. A link that names no program does nothing.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_FILES_DEBUG_URL_OPENER_H_
#define DESKTOP_MAC_DESKTOP_FILES_DEBUG_URL_OPENER_H_

#include <string>
#include <vector>

namespace platform {
class Defaults;
class SystemServices;
class Url;
}  // namespace platform

class DebugURLOpener {
 public:
  static constexpr char kEnableDebugUiKey[] = "enable-debug-ui";
  static constexpr char kHost[] = "dogfood";

  enum class Outcome {
    kOpened,
    kDisabled,  // not a development build, or the switch is off
    kNoApplication,
    kRefused,   // a program or URL outside what is allowed
    kFailed,    // the launcher did not start
  };

  // None is owned; each outlives the opener.
  DebugURLOpener(bool development_build, platform::Defaults* defaults,
                 platform::SystemServices* services);

  // The program's opener: its build, defaults and desktop services.
  static DebugURLOpener ForProgram();

  // The desktop ids a link may name.
  static const std::vector<std::string>& AllowedApplications();

  // Handles a dogfood link and tells the user as above.
  Outcome HandleURL(const platform::Url& url);
  // Decodes `encoded` and opens it.
  Outcome OpenEncodedURL(const std::string& encoded, const std::string& application);
  Outcome OpenURL(const std::string& url, const std::string& application);

 private:
  bool Enabled() const;

  const bool development_build_;
  platform::Defaults* const defaults_;
  platform::SystemServices* const services_;
};

#endif  // DESKTOP_MAC_DESKTOP_FILES_DEBUG_URL_OPENER_H_
