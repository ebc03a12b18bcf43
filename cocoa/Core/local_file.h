// Reading local files that outside input names (a page's URL, a cache
// entry, a bundle resource), and checking that one lies where it should.
//
// Thread contract: stateless; safe from any thread. Reads block.

#ifndef COCOA_CORE_LOCAL_FILE_H_
#define COCOA_CORE_LOCAL_FILE_H_

#include <optional>
#include <string>

class LocalFile {
 public:
  // The whole content of the regular file at `path`; none when it is not
  // one or cannot be read.
  static std::optional<std::string> Read(const std::string& path);

  // `path` with every link and "." or ".." resolved, when that lies inside
  // `folder` (itself resolved); none otherwise, or when either does not
  // exist.
  static std::optional<std::string> ResolvedInside(const std::string& path,
                                                   const std::string& folder);
};

#endif  // COCOA_CORE_LOCAL_FILE_H_
