/*
 * Empties the program's caches folder, or removes only the account folders in it, after checking
 * that the path is what it should be. Both public clearing calls take the folder and the bundle
 * identifier from the current platform and pass IsGuardedFolder before anything is listed or
 * deleted. A refusal returns no value, which callers can tell from a count of zero.
 */
#include "desktop/mac/Desktop/Application/cache_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "cocoa/Core/account.h"
#include "desktop/mac/Desktop/Core/guarded_delete.h"
#include "platform/bundle.h"
#include "platform/folders.h"
#include "platform/platform.h"
#include "syncer/core/base/log.h"

namespace {

// A slash or a dot name would lead to another folder, and a NUL would cut the path short in the C
// calls.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// An absolute, normal path at least two levels deep ("/home/u/.cache"
// passes, "/" and "/home" do not).
bool IsDeepAbsolutePath(const std::string& path) {
  const std::filesystem::path p(path);
  // Comparing with the normal form rejects detours: "/home/u/../x" becomes "/home/x" and so
  // differs.
  if (!p.is_absolute() || p.lexically_normal().string() != path) return false;
  size_t depth = 0;
  for (const auto& part : p.relative_path()) {
    // A trailing slash yields an empty last part, which must not count: "/home/" has depth 1 and
    // is refused.
    if (!part.empty()) ++depth;
  }
  return depth >= 2;
}

}  // namespace

std::optional<std::string> CacheDirectory::GuardedTarget(const std::string& user_folder,
                                                         const std::string& bundle_id) {
  if (!IsPlainName(bundle_id)) {
    LOG(ERROR) << "Refusing to clear a folder named by an empty or unusable bundle identifier";
    return std::nullopt;
  }
  if (!IsDeepAbsolutePath(user_folder)) {
    LOG(ERROR) << "Refusing to clear inside " << user_folder << ": not a user folder";
    return std::nullopt;
  }
  return user_folder + "/" + bundle_id;
}

namespace {

// `folder` is the identifier's folder in its parent, and no link.
bool IsGuardedFolder(const std::string& folder, const std::string& bundle_id) {
  // Rebuilds the path from its parent and compares: with identifier "app", "/home/u/.cache/app"
  // matches, while the same path with a trailing slash does not.
  const std::string parent = std::filesystem::path(folder).parent_path().string();
  const std::optional<std::string> target = CacheDirectory::GuardedTarget(parent, bundle_id);
  return target && *target == folder && MayDeleteInside(parent, folder);
}

}  // namespace

std::optional<size_t> CacheDirectory::ClearFolder(const std::string& folder,
                                                  const std::string& bundle_id,
                                                  const std::set<std::string>& spared) {
  if (!IsGuardedFolder(folder, bundle_id)) return std::nullopt;

  // O_NOFOLLOW makes the open fail if the folder has become a link since the check.
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    LOG(WARN) << "Could not open " << folder << " to clear it";
    return std::nullopt;
  }
  // On success the stream owns the descriptor and closedir closes it; only on failure must it be
  // closed here.
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return std::nullopt;
  }
  // The names are gathered first, so that deleting does not disturb the running readdir.
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  for (const std::string& name : names) {
    if (spared.count(name)) continue;
    struct stat info;
    // Looks at the entry itself, so a link to a folder is not taken for a folder and only the link
    // is unlinked.
    if (fstatat(dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Failures are left: what stays is only cache.
    if (S_ISDIR(info.st_mode)) {
      RemoveFolderInside(folder, folder + "/" + name);
    } else {
      unlinkat(dirfd(dir), name.c_str(), 0);
    }
  }
  closedir(dir);
  LOG(INFO) << "Removed " << names.size() << " files";
  // Counts spared and failed entries too: five listed with two spared gives 5.
  return names.size();
}

std::optional<size_t> CacheDirectory::ClearCacheDirectory() {
  platform::Platform* platform = platform::Platform::Current();
  return ClearFolder(platform->folders().caches, platform->bundle().identifier(),
                     {kCrashReports, kRuntime});
}

std::optional<size_t> CacheDirectory::RemoveFileCaches() {
  platform::Platform* platform = platform::Platform::Current();
  const std::string folder = platform->folders().caches;
  if (!IsGuardedFolder(folder, platform->bundle().identifier())) return std::nullopt;
  std::error_code error;
  std::vector<std::string> user_ids;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (Account::IsValidUserId(name)) user_ids.push_back(name);
  }
  // A missing folder just means there is nothing to remove. After other errors the ids found so
  // far are still processed.
  if (error && error != std::errc::no_such_file_or_directory) {
    LOG(WARN) << "Could not list " << folder << " for its file caches: " << error.message();
  }
  size_t removed = 0;
  for (const std::string& user_id : user_ids) {
    // Unlike ClearFolder, this counts only the removals that report success.
    if (RemoveFolderInside(folder, folder + "/" + user_id)) ++removed;
  }
  return removed;
}
