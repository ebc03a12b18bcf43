/*
 * Builds the User-Agent texts from the bundle's name and version, two optional process-wide
 * settings and the system values of the device template. The setters store a setting under a
 * mutex; each later call reads both settings afresh and assembles the text again, so a change
 * shows in the next text built.
 */
#include "cocoa/Core/http.h"

#include "api.pb.h"
#include "cocoa/Core/environment.h"
#include "platform/bundle_info.h"
#include "syncer/core/base/mutex.h"

namespace {

// U+0394, the mark of a debug build at the end of the display name.
constexpr std::string_view kDebugMark = "\xCE\x94";

struct UserAgentSettings {
  syncer::Mutex mu;
  std::optional<std::string> modifier;  // guarded by mu
  std::optional<std::string> suffix;    // guarded by mu
};

// Created on first use and never deleted, so the mutex stays valid even for threads still running
// while the process exits.
UserAgentSettings& Settings() {
  static UserAgentSettings* const settings = new UserAgentSettings;
  return *settings;
}

}  // namespace

std::string HTTP::ApplicationNameForUserAgent() {
  std::optional<std::string> modifier, suffix;
  {
    // Both settings are copied under one lock; the text is built after its release, so the mutex
    // isn't held during the bundle lookup.
    UserAgentSettings& settings = Settings();
    syncer::MutexLock lock(&settings.mu);
    modifier = settings.modifier;
    suffix = settings.suffix;
  }
  return ApplicationNameForUserAgentOf(MainBundleInfo(), modifier, suffix);
}

std::string HTTP::ApplicationNameForUserAgentOf(
    const BundleInfo& info, const std::optional<std::string>& modifier,
    const std::optional<std::string>& suffix) {
  std::string name = !info.display_name.empty() ? info.display_name
                     : !info.name.empty()       ? info.name
                                                : "Unknown";
  // The size test must come first: for a one-byte name the subtraction would wrap around and
  // compare would throw.
  if (name.size() >= kDebugMark.size() &&
      name.compare(name.size() - kDebugMark.size(), kDebugMark.size(),
                   kDebugMark) == 0) {
    name.resize(name.size() - kDebugMark.size());
    name += "-Debug";
  }
  std::string text = name + "/Mac v" + info.version;
  if (modifier) text += " " + *modifier;
  // No space is added here: name App, version 1.2, modifier "beta" and suffix "/7" give "App/Mac
  // v1.2 beta/7".
  if (suffix) text += *suffix;
  return text;
}

std::string HTTP::UserAgentWithModifier(
    const std::optional<std::string>& modifier) {
  // The template holds both system values, read once per process.
  const auto& device = Environment::DeviceVersionTemplate();
  std::string text = ApplicationNameForUserAgent() + " (Mac OS X " +
                     device.system_version() + "; " +
                     device.device_hardware() + ")";
  // This modifier follows the closing parenthesis; the stored one already stands inside the
  // application part.
  if (modifier) text += " " + *modifier;
  return text;
}

std::string HTTP::UserAgent() { return UserAgentWithModifier(std::nullopt); }

void HTTP::SetApplicationNameForUserAgentModifier(
    const std::optional<std::string>& modifier) {
  UserAgentSettings& settings = Settings();
  syncer::MutexLock lock(&settings.mu);
  // Passing nullopt clears the setting.
  settings.modifier = modifier;
}

void HTTP::SetUserAgentSuffix(const std::optional<std::string>& suffix) {
  UserAgentSettings& settings = Settings();
  syncer::MutexLock lock(&settings.mu);
  settings.suffix = suffix;
}
