// The User-Agent texts of the program: the application part (name, version,
// optional modifier and suffix) and the full text with the operating system
// and the machine, sent with every request of the program and the engine.
//
// Thread contract: every operation is safe from any thread; the two
// process-wide settings are guarded by an internal mutex.

#ifndef COCOA_CORE_HTTP_H_
#define COCOA_CORE_HTTP_H_

#include <optional>
#include <string>

struct BundleInfo;

class HTTP {
 public:
  // name + "/Mac v" + bundle version, then " " + modifier and the suffix when
  // they are set.
  static std::string ApplicationNameForUserAgent();
  static std::string ApplicationNameForUserAgentOf(
      const BundleInfo& info, const std::optional<std::string>& modifier,
      const std::optional<std::string>& suffix);

  // The application part, " (Mac OS X <system version>; <model>)", and
  // " " + `modifier` when given.
  static std::string UserAgentWithModifier(
      const std::optional<std::string>& modifier);
  static std::string UserAgent();

  static void SetApplicationNameForUserAgentModifier(
      const std::optional<std::string>& modifier);
  static void SetUserAgentSuffix(const std::optional<std::string>& suffix);
};

#endif  // COCOA_CORE_HTTP_H_
