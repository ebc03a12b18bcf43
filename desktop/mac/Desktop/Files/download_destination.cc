/*
 * Finds a free name for a download and claims it by creating an empty file there. Reserve makes
 * the folder, reduces the suggested name to a plain file name and tries variants of it in turn.
 * Creating the file is itself the test for a free name, so two downloads cannot be given the same
 * path.
 */
#include "desktop/mac/Desktop/Files/download_destination.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cocoa/Core/http_body.h"
#include "desktop/mac/Desktop/Core/cdn.h"
#include "desktop/mac/Desktop/Files/file_writer.h"

namespace {

// The extension starts at the last dot that is neither first nor last.
size_t ExtensionDot(const std::string& name) {
  // "a.tar.gz" splits before "gz" and becomes "a.tar (1).gz". ".profile" and "name." have no
  // extension, so the suffix goes at their end.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) {
    return std::string::npos;
  }
  return dot;
}

std::string WithSuffix(const std::string& name, const std::string& suffix) {
  const size_t dot = ExtensionDot(name);
  if (dot == std::string::npos) return name + suffix;
  return name.substr(0, dot) + suffix + name.substr(dot);
}

// Opens nothing that exists: EEXIST for any entry, a link included.
int CreateExclusive(const std::string& path) {
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
              0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::string DownloadDestination::CleanName(std::string_view suggested) {
  const size_t slash = suggested.rfind('/');
  std::string_view last =
      slash == std::string_view::npos ? suggested : suggested.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return kFallbackName;
  // Read as unsigned: where plain char is signed, the bytes of non-ASCII letters would be negative
  // and count as control characters.
  for (unsigned char c : last) {
    if (c < 0x20 || c == 0x7f) return kFallbackName;
  }
  return CDN::FittedFileName(std::string(last), kMaxNameBytes);
}

std::string DownloadDestination::Candidate(const std::string& name, int n) {
  if (n == 0) return name;
  return WithSuffix(name, " (" + std::to_string(n) + ")");
}

std::string DownloadDestination::UuidCandidate(const std::string& name,
                                               const std::string& uuid) {
  return WithSuffix(name, " (" + uuid + ")");
}

bool DownloadDestination::Reserve(const std::string& folder,
                                  std::string_view suggested, std::string* path,
                                  std::string* error) {
  // Makes the last folder only, so a missing parent is an error. EEXIST also passes when the entry
  // is a plain file; creating a file below it then fails.
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = FileWriter::ErrnoText("could not make the Downloads folder");
    return false;
  }
  const std::string name = CleanName(suggested);
  // Numbered names first, then a few random ones.
  constexpr int kUuidTries = 3;
  // The first try, 0, is the name itself, then "a (1).txt", "a (2).txt" and so on.
  for (int i = 0; i < kNumberedCandidates + kUuidTries; ++i) {
    const std::string candidate =
        i < kNumberedCandidates ? Candidate(name, i)
                                : UuidCandidate(name, HTTPBody::NewBoundary());
    const std::string full = folder + "/" + candidate;
    const int fd = CreateExclusive(full);
    if (fd >= 0) {
      // Only the descriptor goes; the empty file stays and holds the name for the caller.
      close(fd);
      *path = full;
      return true;
    }
    // Only a taken name is worth another try. Other errors, such as a folder without write
    // permission, would meet the next name too.
    if (errno != EEXIST) {
      *error = FileWriter::ErrnoText("could not create " + candidate);
      return false;
    }
  }
  *error = "no free name for " + name;
  return false;
}
