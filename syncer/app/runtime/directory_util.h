// Directory helpers of the live-app resource store: creating a private
// directory with its parents, and emptying a directory of everything but a
// set of kept files.
//
// Thread contract: stateless; any thread. Concurrent calls on one directory
// see the file system's own races (a vanished entry counts as removed).

#ifndef SYNCER_APP_RUNTIME_DIRECTORY_UTIL_H_
#define SYNCER_APP_RUNTIME_DIRECTORY_UTIL_H_

#include <sys/types.h>

#include <set>
#include <string>

namespace syncer {

// True when `path` is a directory afterwards: it existed as one, or was
// created with `mode`.
bool makedir(const std::string& path, mode_t mode);

// Creates `path` and every missing parent with mode 0700; false at the first
// one that is not a directory afterwards.
bool makedirs(const std::string& path);

// Removes every entry of `directory` whose path (directory + "/" + name) is
// not in `keep`: files, symbolic links (the link, never its target) and empty
// directories. Entries are judged without following links and removed by name
// inside the opened directory, so a link swapped in cannot redirect the
// removal elsewhere.
void CleanPlatform(const std::string& directory,
                   const std::set<std::string>& keep);

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_DIRECTORY_UTIL_H_
