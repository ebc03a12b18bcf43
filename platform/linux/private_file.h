// Files that only this user may read: a folder of mode 0700 holding files of
// mode 0600, each replaced whole (written to a temporary file, flushed, then
// renamed over the old one, and the folder flushed after the rename) so a
// crash leaves the old or the new contents, and the rename itself is not
// lost.
//
// Failures are logged at ERROR with the path and the system's reason.
//
// Thread contract: stateless; callers serialise writes to one path.

#ifndef PLATFORM_LINUX_PRIVATE_FILE_H_
#define PLATFORM_LINUX_PRIVATE_FILE_H_

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace platform {

// Makes `folder` and its missing parents (mode 0700), and takes group and
// other access away from `folder` itself. False when it cannot be made or
// belongs to another user.
bool MakePrivateFolder(const std::string& folder);

bool WritePrivateFile(const std::string& path, std::string_view contents);

// Removes the file at `path` and flushes its folder; true when it is gone
// (also when there was none).
bool RemovePrivateFile(const std::string& path);

enum class ReadResult { kOk, kMissing, kFailed };
ReadResult ReadWholeFile(const std::string& path, std::string* contents);

// The JSON object in the file at `path`; an empty object when there is no
// file. False when the file cannot be read or holds no JSON object.
bool ReadJsonObjectFile(const std::string& path, nlohmann::json* object);

}  // namespace platform

#endif  // PLATFORM_LINUX_PRIVATE_FILE_H_
