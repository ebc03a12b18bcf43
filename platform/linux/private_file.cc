/*
 * Wraps the POSIX calls for keeping small private files. A write runs through a temporary file,
 * WriteAll, a flush and a rename, and ends in SyncFolderOf, which removal shares;
 * ReadJsonObjectFile builds on ReadWholeFile. WritePrivateFile does not create the folder, so
 * MakePrivateFolder has to succeed first where the folder may be missing.
 */
#include "platform/linux/private_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <nlohmann/json.hpp>

#include "syncer/core/base/log.h"

namespace platform {
namespace {

// write may take only part: if it accepts 6 of 10 bytes, the loop goes on with the last 4. An
// interrupted call is retried; on other errors errno is left for the caller to report.
bool WriteAll(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t written = write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    contents.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// Tries the full path first and climbs only on ENOENT. For /a/b/c with only /a present, the first
// mkdir fails, the recursion makes /a/b, and the last line makes c. EEXIST counts as success,
// which covers another process making the folder at the same moment but also a plain file of that
// name; MakePrivateFolder checks for that.
bool MakeFolder(const std::string& folder) {
  if (mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return true;
  if (errno != ENOENT) return false;
  const size_t slash = folder.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return false;
  if (!MakeFolder(folder.substr(0, slash))) return false;
  return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Flushes the folder that holds `path`, so that a rename or removal in it
// outlives a crash. A failure is logged; the change itself has happened.
void SyncFolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // "name" gives ".", "/name" gives "/", and "/a/name" gives "/a".
  const std::string folder =
      slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) {
    LOG(WARN) << "Could not flush folder " << folder << ": " << strerror(errno);
  }
  if (fd >= 0) close(fd);
}

}  // namespace

bool MakePrivateFolder(const std::string& folder) {
  if (!MakeFolder(folder)) {
    LOG(ERROR) << "Could not make folder " << folder << ": " << strerror(errno);
    return false;
  }
  struct stat info;
  // lstat does not follow a link, so a symbolic link in the folder's place is refused.
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      info.st_uid != geteuid()) {
    LOG(ERROR) << "Folder " << folder << " is not a folder of this user";
    return false;
  }
  // 077 picks the group and other bits: 0755 leaves 055 and is narrowed to 0700, while 0700 leaves
  // 0 and needs no chmod.
  if ((info.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) {
    LOG(ERROR) << "Could not restrict folder " << folder << ": "
               << strerror(errno);
    return false;
  }
  return true;
}

bool WritePrivateFile(const std::string& path, std::string_view contents) {
  // Beside the target, because rename replaces a file atomically only within one file system.
  std::string temp = path + ".XXXXXX";
  // mkostemp writes the chosen name over the X's, so it needs a writable buffer ending in a null
  // byte.
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) {
    LOG(ERROR) << "Could not write " << path << ": " << strerror(errno);
    return false;
  }
  temp = name.data();
  // The flush must precede the rename, or a crash could leave the final name on incomplete
  // contents.
  bool ok = WriteAll(fd, contents) && fsync(fd) == 0;
  // Taken before close, which may overwrite the reason of a failed write or flush.
  const int saved_errno = errno;
  // close stands first in the condition so that the descriptor is released even when ok is already
  // false.
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), path.c_str()) == 0) {
    SyncFolderOf(path);
    return true;
  }
  LOG(ERROR) << "Could not write " << path << ": "
             << strerror(ok ? errno : saved_errno);
  unlink(temp.c_str());
  return false;
}

bool RemovePrivateFile(const std::string& path) {
  if (unlink(path.c_str()) != 0) {
    // Nothing was removed, so there is no folder change to flush.
    if (errno == ENOENT) return true;
    LOG(ERROR) << "Could not remove " << path << ": " << strerror(errno);
    return false;
  }
  SyncFolderOf(path);
  return true;
}

ReadResult ReadWholeFile(const std::string& path, std::string* contents) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is an ordinary answer: it is not logged, and contents keeps its old value. A
    // read error further down leaves the part read so far in contents.
    if (errno == ENOENT) return ReadResult::kMissing;
    LOG(ERROR) << "Could not read " << path << ": " << strerror(errno);
    return ReadResult::kFailed;
  }
  contents->clear();
  char buffer[16384];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      LOG(ERROR) << "Could not read " << path << ": " << strerror(errno);
      close(fd);
      return ReadResult::kFailed;
    }
    contents->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return ReadResult::kOk;
}

bool ReadJsonObjectFile(const std::string& path, nlohmann::json* object) {
  std::string text;
  // Only a missing file counts as an empty object. An unreadable one is reported, so the caller
  // can avoid replacing data it never saw.
  switch (ReadWholeFile(path, &text)) {
    case ReadResult::kMissing:
      *object = nlohmann::json::object();
      return true;
    case ReadResult::kFailed:
      return false;
    case ReadResult::kOk:
      break;
  }
  *object = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, bad text parses to a discarded value, which is no object either. An
  // existing but empty file therefore fails, unlike a missing one, and object has been overwritten
  // by then.
  if (!object->is_object()) {
    LOG(ERROR) << path << " could not be parsed as a JSON object";
    return false;
  }
  return true;
}

}  // namespace platform
