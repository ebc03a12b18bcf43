/*
 * Builds a file beside its destination and renames it over the final name. WriteAtomically picks
 * the folder, stem and mode, then drives one TemporaryFile through Create, Write and CommitTo,
 * stopping at the first step that fails. TemporaryFile owns a descriptor and a path, and Discard
 * gives both up unless the rename has cleared the path.
 */
#include "desktop/mac/Desktop/Files/file_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <vector>

namespace {

// The permission bits of the regular file at `path`; none when there is
// none (a symbolic link there is replaced, so it does not count).
std::optional<mode_t> ExistingFileMode(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Setuid, setgid and sticky bits are dropped: 04755 comes back as 0755.
  return st.st_mode & 0777;
}

}  // namespace

// Read from the kernel's account of the process: setting the umask to learn
// it would, for that moment, change the mode of files other threads make.
mode_t FileWriter::NewFileMode() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) != 0) continue;
    // Skips the six characters of "Umask:"; strtoul passes over the blank after it and reads
    // octal. A mask of 0022 gives 0666 & ~022 = 0644.
    const unsigned long mask = strtoul(line.c_str() + 6, nullptr, 8);
    return 0666 & ~static_cast<mode_t>(mask) & 0777;
  }
  return 0600;
}

std::string FileWriter::ErrnoText(std::string_view what) {
  return std::string(what) + ": " + strerror(errno);
}

bool TemporaryFile::Create(const std::string& folder, std::string_view name,
                           std::string* error) {
  return Create(folder, name, 0644, error);
}

bool TemporaryFile::Create(const std::string& folder, std::string_view name, mode_t mode,
                           std::string* error) {
  // A second Create on the same object first closes and removes the file it still holds.
  Discard();
  // Short enough that the template fits a file name whatever `name` is.
  std::string stem(name.substr(0, 64));
  std::string pattern = folder + "/." + stem + ".XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkostemp writes the chosen name over the X's, so it needs a writable, terminated buffer rather
  // than the string itself.
  const int fd = mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = FileWriter::ErrnoText("could not create a file in " + folder);
    return false;
  }
  fd_ = fd;
  path_ = buffer.data();
  // Unlike a mode passed to open, fchmod is not reduced by the umask, so the file gets exactly
  // these bits.
  if (fchmod(fd_, mode & 0777) != 0) {
    *error = FileWriter::ErrnoText("could not set the file's mode");
    Discard();
    return false;
  }
  return true;
}

TemporaryFile::~TemporaryFile() { Discard(); }

void TemporaryFile::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!path_.empty()) unlink(path_.c_str());
  path_.clear();
}

bool TemporaryFile::Truncate(std::string* error) {
  // Truncating does not move the offset; without the seek the next write would leave a gap of zero
  // bytes at the start.
  if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) {
    *error = FileWriter::ErrnoText("could not empty the file");
    return false;
  }
  return true;
}

bool TemporaryFile::Write(std::string_view data, std::string* error) {
  while (!data.empty()) {
    const ssize_t n = write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = FileWriter::ErrnoText("could not write the file");
      return false;
    }
    // A write may take only part of the data, so the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool TemporaryFile::CommitTo(const std::string& destination, std::string* error) {
  if (fsync(fd_) != 0) {
    *error = FileWriter::ErrnoText("could not flush the file");
    return false;
  }
  const int fd = fd_;
  // Forgotten before the close, so that Discard cannot close the same number again after a
  // failure, when another thread may already own it.
  fd_ = -1;
  if (close(fd) != 0) {
    *error = FileWriter::ErrnoText("could not close the file");
    return false;
  }
  if (rename(path_.c_str(), destination.c_str()) != 0) {
    *error = FileWriter::ErrnoText("could not move the file into place");
    return false;
  }
  path_.clear();
  return true;
}

bool FileWriter::WriteAtomically(const std::string& path, std::string_view data,
                                 std::string* error) {
  const size_t slash = path.rfind('/');
  // "a.txt" gives the folder "."; "/a.txt" gives an empty folder, which becomes "/" below.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::optional<mode_t> existing = ExistingFileMode(path);
  const mode_t mode = existing ? *existing : NewFileMode();
  TemporaryFile file;
  return file.Create(folder.empty() ? "/" : folder, name, mode, error) &&
         file.Write(data, error) && file.CommitTo(path, error);
}
