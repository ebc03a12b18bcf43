// What the desktop does for the program outside its own windows: opening a
// URL in another program, finding the default program of a scheme, showing
// a file in the file manager, the clipboard, and starting a program and
// hearing how it ended.
//
// Opening a URL outside the program goes through one filter: http, https
// and mailto only. URLs often come from pages, and other schemes reach
// programs that run or show local things (files, terminals, other
// programs' own schemes).
//
// Thread contract: main thread only.

#ifndef PLATFORM_SYSTEM_SERVICES_H_
#define PLATFORM_SYSTEM_SERVICES_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  virtual void Clear() = 0;
  virtual void SetString(const std::string& text) = 0;
  // Replaces the contents with `text` and `html`, each offered when given.
  // Back ends without an HTML type offer the text alone.
  virtual void SetContents(const std::optional<std::string>& text,
                           const std::optional<std::string>& html);
  // None when the clipboard holds no text.
  virtual std::optional<std::string> GetString() = 0;
};

class SystemServices {
 public:
  virtual ~SystemServices() = default;

  // Opens `url` in the user's program for it. False when the filter
  // refuses it (a WARN line) or no program took it.
  bool OpenUrl(const std::string& url);
  // The name of the program that opens URLs of `scheme`; none without one.
  virtual std::optional<std::string> DefaultApplicationForScheme(
      const std::string& scheme) = 0;
  // Shows the file selected in the file manager.
  virtual bool RevealFile(const std::string& path) = 0;
  virtual Pasteboard* general_pasteboard() = 0;
  // Starts `argv[0]` (looked up on PATH) with the arguments as given, no
  // shell in between, and tells `ended` once, from the main loop, when it
  // has ended: true only when it exited with status 0; false when it exited
  // otherwise, was killed, or could not be started.
  virtual void LaunchProcess(const std::vector<std::string>& argv,
                             std::function<void(bool succeeded)> ended) = 0;

 protected:
  // Back ends: opens a URL that passed the filter.
  virtual bool OpenAllowedUrl(const std::string& url) = 0;
};

}  // namespace platform

#endif  // PLATFORM_SYSTEM_SERVICES_H_
