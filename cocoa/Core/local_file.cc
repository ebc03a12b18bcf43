/*
 * Reads whole regular files through a raw descriptor, and compares canonical paths to tell whether
 * one lies below a folder. The two operations share no state, and each reports failure as nullopt
 * without logging.
 */
#include "cocoa/Core/local_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace {

std::optional<std::string> RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
  if (resolved == nullptr) return std::nullopt;
  return std::string(resolved.get());
}

}  // namespace

std::optional<std::string> LocalFile::Read(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  // The size is a hint: the file may change while it is read.
  std::string data(static_cast<size_t>(info.st_size) + 1, '\0');
  size_t filled = 0;
  while (true) {
    // Grown before the read, since a read of zero bytes returns 0 and would pass for the end of
    // the file. A steady 10-byte file gets an 11-byte buffer: once 10 are filled the next read
    // returns 0, so nothing grows.
    if (filled == data.size()) data.resize(data.size() * 2);
    const ssize_t n = read(fd, data.data() + filled, data.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  close(fd);
  data.resize(filled);
  return data;
}

std::optional<std::string> LocalFile::ResolvedInside(const std::string& path,
                                                     const std::string& folder) {
  const std::optional<std::string> resolved = RealPath(path);
  const std::optional<std::string> root = RealPath(folder);
  if (!resolved || !root) return std::nullopt;
  // The closing slash keeps "/a/bc" from counting as inside "/a/b"; the root already ends in one.
  // The size test below rejects "/" as lying inside itself.
  const std::string prefix = *root == "/" ? "/" : *root + "/";
  if (!resolved->starts_with(prefix) || resolved->size() == prefix.size()) {
    return std::nullopt;
  }
  return resolved;
}
