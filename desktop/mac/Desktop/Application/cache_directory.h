// Emptying the program's own folders that are named after its bundle
// identifier. A path built from an identifier must not become the user's
// whole caches or data folder (an empty identifier) nor leave it, so every
// target is checked to be exactly one plain entry strictly inside the
// user's folder, which itself must be an absolute path below "/" and the
// home folder's level. Entries are removed without following links.
//
// Thread contract: stateless; main thread (it blocks on the disk).

#ifndef DESKTOP_MAC_DESKTOP_APPLICATION_CACHE_DIRECTORY_H_
#define DESKTOP_MAC_DESKTOP_APPLICATION_CACHE_DIRECTORY_H_

#include <optional>
#include <set>
#include <string>

class CacheDirectory {
 public:
  // Kept by ClearCacheDirectory: the crash reports, and the runtime folder
  // (the single-instance socket lives there without XDG_RUNTIME_DIR).
  static constexpr char kCrashReports[] = "crash_reports";
  static constexpr char kRuntime[] = "runtime";

  // `user_folder` + "/" + `bundle_id` when that is safe to empty or remove;
  // none, with an ERROR line, otherwise.
  static std::optional<std::string> GuardedTarget(const std::string& user_folder,
                                                  const std::string& bundle_id);

  // Removes every entry of `folder` (which must pass GuardedTarget as the
  // identifier's folder in its parent) except those in `spared`. Returns
  // the number of entries listed; none when refused or unreadable. Logs
  // INFO "Removed <n> files".
  static std::optional<size_t> ClearFolder(const std::string& folder,
                                           const std::string& bundle_id,
                                           const std::set<std::string>& spared);

  // The program's caches folder, sparing the crash reports and runtime.
  static std::optional<size_t> ClearCacheDirectory();
  // Every account's file cache: the entries of the program's caches folder
  // named like user ids. Returns how many went; none when refused.
  static std::optional<size_t> RemoveFileCaches();
};

#endif  // DESKTOP_MAC_DESKTOP_APPLICATION_CACHE_DIRECTORY_H_
