/*
 * Creates directory paths and strips a directory down to a set of kept paths, working directly on
 * POSIX calls. makedirs hands the growing prefixes of a path to makedir, parents first, and stops
 * at the first failure. CleanPlatform reads a directory once and passes the entries that are not
 * kept to RemoveEntry; a failed removal is logged and the sweep goes on.
 */
#include "syncer/app/runtime/directory_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "syncer/core/base/log.h"

namespace syncer {

namespace {

// Removes the entry `name` of the directory open as `dir_fd`, without
// following it when it is a link. A vanished entry counts as removed.
bool RemoveEntry(int dir_fd, const char* name) {
  struct stat status;
  if (fstatat(dir_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT;
  }
  // With AT_REMOVEDIR, unlinkat refuses a directory that still has entries, so a filled one stays
  // and counts as a failure.
  const int flags = S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0;
  return unlinkat(dir_fd, name, flags) == 0 || errno == ENOENT;
}

}  // namespace

bool makedir(const std::string& path, mode_t mode) {
  struct stat status;
  if (stat(path.c_str(), &status) == 0) return S_ISDIR(status.st_mode);
  if (mkdir(path.c_str(), mode) == 0) return true;
  // Made meanwhile by another thread: fine if it is a directory.
  return errno == EEXIST && stat(path.c_str(), &status) == 0 &&
         S_ISDIR(status.st_mode);
}

bool makedirs(const std::string& path) {
  // Starting at index 1 skips the leading slash of an absolute path, which would give an empty
  // prefix: "/a/b" makes "/a" here and "/a/b" after the loop.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (!makedir(path.substr(0, slash), 0700)) return false;
  }
  return makedir(path, 0700);
}

void CleanPlatform(const std::string& directory,
                   const std::set<std::string>& keep) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) {
    LOG(INFO) << "Skipping element cleanup. No such directory.";
    return;
  }
  const int dir_fd = dirfd(dir);
  for (;;) {
    // readdir returns null both at the end and on an error, and sets errno only for the error.
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        LOG(ERROR) << "Failed to read directory: " << strerror(errno);
      }
      break;
    }
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
      continue;
    }
    const std::string path = directory + "/" + entry->d_name;
    if (keep.count(path) > 0) continue;
    if (!RemoveEntry(dir_fd, entry->d_name)) {
      LOG(WARN) << "Could not remove: " << path;
    }
  }
  if (closedir(dir) != 0) LOG(ERROR) << "Failed to close directory.";
}

}  // namespace syncer
