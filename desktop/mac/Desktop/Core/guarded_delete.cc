/*
 * Deletes a folder only after its path has passed two checks: the text must name a direct entry,
 * and the entry must not be a link. The removal then works on open descriptors, emptying each
 * folder before unlinking it from its parent. Whoever opens a folder passes its descriptor to
 * EmptyFolder, which closes it.
 */
#include "desktop/mac/Desktop/Core/guarded_delete.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "syncer/core/base/log.h"

namespace {

// The name `path` gives inside `directory`; empty when it is not one entry.
std::string EntryName(const std::string& directory, const std::string& path) {
  // The size test leaves room for the slash and one character more, and keeps the index below in
  // range. With directory "/d", the path "/dx/y" passes the prefix compare but has "x" where the
  // slash must be.
  if (directory.empty() || path.size() <= directory.size() + 1 ||
      path.compare(0, directory.size(), directory) != 0 ||
      path[directory.size()] != '/') {
    return "";
  }
  std::string name = path.substr(directory.size() + 1);
  if (name == "." || name == ".." || name.find('/') != std::string::npos) {
    return "";
  }
  return name;
}

// Everything inside the opened folder `fd`, depth first; returns how many
// entries it held. Closes `fd`.
size_t EmptyFolder(int fd) {
  // On success `dir` owns `fd` and closedir closes it; only after a failure is it closed by hand.
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return 0;
  }
  // Names are gathered first, so the folder is not changed while it is being read.
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  for (const std::string& name : names) {
    const int child =
        openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child >= 0) {
      EmptyFolder(child);
      unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    } else {
      // A file, a link (removed itself) or something gone meanwhile.
      unlinkat(fd, name.c_str(), 0);
    }
  }
  // Closes `fd` too, so it must come after the loop that still uses it.
  closedir(dir);
  return names.size();
}

}  // namespace

bool MayDeleteInside(const std::string& directory, const std::string& path) {
  const std::string name = EntryName(directory, path);
  if (name.empty()) {
    LOG(ERROR) << "Refusing to delete a path that is not an entry of the data "
                  "folder";
    return false;
  }
  struct stat info;
  // lstat looks at the entry itself, where stat would follow a link.
  if (lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  if (S_ISLNK(info.st_mode)) {
    LOG(ERROR) << "Refusing to delete " << name
               << ": it is a symbolic link in the data folder";
    return false;
  }
  return true;
}

std::optional<size_t> RemoveFolderInside(const std::string& directory,
                                         const std::string& path) {
  if (!MayDeleteInside(directory, path)) return std::nullopt;
  const std::string name = EntryName(directory, path);
  const int parent =
      open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return errno == ENOENT ? std::optional<size_t>(0) : std::nullopt;
  const int folder = openat(parent, name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) {
    // Kept at once, because close may overwrite errno.
    const int error = errno;
    close(parent);
    if (error == ENOENT) return 0;
    LOG(ERROR) << "Refusing to delete " << name << ": not a folder ("
               << error << ")";
    return std::nullopt;
  }
  const size_t entries = EmptyFolder(folder);
  unlinkat(parent, name.c_str(), AT_REMOVEDIR);
  close(parent);
  return entries;
}
