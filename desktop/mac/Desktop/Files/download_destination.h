// Where a downloaded file goes in the Downloads folder: the suggested name
// reduced to a plain file name, then the first free name of "name.ext",
// "name (1).ext" ... "name (99).ext", then "name (<UUID>).ext".
//
// Suggested names come from pages and servers. Only the last path
// component is kept, and a name that is empty, "." or "..", or holds a
// control character becomes "download". A candidate is taken by creating
// it with O_CREAT|O_EXCL|O_NOFOLLOW, so the check and the creation are one
// step: an existing file, folder or symbolic link (dangling or not) is
// never opened or followed, and two downloads of one name at once get two
// names.
//
// Thread contract: stateless; safe from any thread.

#ifndef DESKTOP_MAC_DESKTOP_FILES_DOWNLOAD_DESTINATION_H_
#define DESKTOP_MAC_DESKTOP_FILES_DOWNLOAD_DESTINATION_H_

#include <string>
#include <string_view>

class DownloadDestination {
 public:
  static constexpr int kNumberedCandidates = 100;
  static constexpr char kFallbackName[] = "download";
  // Room left in a file name for " (99)" or a UUID in parentheses.
  static constexpr size_t kMaxNameBytes = 200;

  static std::string CleanName(std::string_view suggested);
  // `name` with " (n)" before its extension; `name` itself for 0.
  static std::string Candidate(const std::string& name, int n);
  // `name` with " (<uuid>)" before its extension.
  static std::string UuidCandidate(const std::string& name, const std::string& uuid);

  // Creates the first free candidate in `folder` (made, mode 0755, when
  // missing) as an empty file of mode 0644 and gives its path; false with
  // `error` when none could be made.
  static bool Reserve(const std::string& folder, std::string_view suggested,
                      std::string* path, std::string* error);
};

#endif  // DESKTOP_MAC_DESKTOP_FILES_DOWNLOAD_DESTINATION_H_
