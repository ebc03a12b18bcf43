// A development aid: "drux://dogfood/<desktop id>#<url>" opens the URL (form
// encoded: "+" for a blank, percent escapes) in the named program. Once the
// launcher has ended, success (exit status 0) closes the main window and a
// failure is told in a sheet on it; the main thread never waits for it.
//
// Links come from pages and messages, so it works only in development
// builds with the user default "enable-debug-ui" on, only for the desktop
// ids of a fixed list of browsers, and only for http and https URLs that do
// not begin with "-". It runs "gtk-launch <id> <url>" as an argument vector,
// never through a shell. A link that names no program does nothing.
// A failure of the launcher is told as the launcher's exit: gtk-launch
// exits non-zero when the program is not installed.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_FILES_DEBUG_URL_OPENER_H_
#define DESKTOP_MAC_DESKTOP_FILES_DEBUG_URL_OPENER_H_

#include <functional>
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
    kFailed,    // the launcher did not start, or did not exit with 0
  };
  // Hears the outcome once: at once when a link is refused or off, from the
  // main loop once the launcher has ended otherwise. May be empty.
  using Done = std::function<void(Outcome)>;

  // None is owned; each outlives the opener.
  DebugURLOpener(bool development_build, platform::Defaults* defaults,
                 platform::SystemServices* services);

  // The program's opener: its build, defaults and desktop services.
  static DebugURLOpener ForProgram();

  // The desktop ids a link may name.
  static const std::vector<std::string>& AllowedApplications();

  // Handles a dogfood link and tells the user as above.
  void HandleURL(const platform::Url& url, Done done = nullptr);
  // Decodes `encoded` and opens it.
  void OpenEncodedURL(const std::string& encoded, const std::string& application,
                      Done done);
  // The opener may be gone by the time `done` hears the launcher.
  void OpenURL(const std::string& url, const std::string& application, Done done);

 private:
  bool Enabled() const;

  const bool development_build_;
  platform::Defaults* const defaults_;
  platform::SystemServices* const services_;
};

#endif  // DESKTOP_MAC_DESKTOP_FILES_DEBUG_URL_OPENER_H_
