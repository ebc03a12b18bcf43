// Files the program writes for the user (exports, downloads), written so
// that a file under its final name is always whole: the bytes go to a
// temporary file in the same folder, which is renamed into place only once
// everything was written and flushed. A failure removes the temporary file
// and leaves the final name as it was.
//
// Thread contract: stateless functions, and a TemporaryFile used by one
// thread at a time.

#ifndef DESKTOP_MAC_DESKTOP_FILES_FILE_WRITER_H_
#define DESKTOP_MAC_DESKTOP_FILES_FILE_WRITER_H_

#include <sys/types.h>

#include <string>
#include <string_view>

// A file being written beside its destination ("<folder>/.<name>.XXXXXX").
// Removed on destruction unless committed.
class TemporaryFile {
 public:
  // Empty file of mode 0644; false with `error` set when it cannot be made.
  bool Create(const std::string& folder, std::string_view name, std::string* error);
  // The same with `mode` (permission bits only). The file is private until
  // then, so it is never more open than `mode` says.
  bool Create(const std::string& folder, std::string_view name, mode_t mode,
              std::string* error);
  ~TemporaryFile();

  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Starts over with an empty file.
  bool Truncate(std::string* error);
  // Every byte, or false.
  bool Write(std::string_view data, std::string* error);
  // Flushes, closes and renames the file to `destination`, replacing what
  // is there (a symbolic link there is replaced, not followed).
  bool CommitTo(const std::string& destination, std::string* error);

  const std::string& path() const { return path_; }

 private:
  void Discard();

  int fd_ = -1;
  std::string path_;
};

class FileWriter {
 public:
  // Writes `data` to `path` whole or not at all. A file it replaces keeps
  // its mode; a new file gets what the user's umask leaves of 0666.
  static bool WriteAtomically(const std::string& path, std::string_view data,
                              std::string* error);
  // What the user's umask leaves of 0666; 0600 when it cannot be read.
  static mode_t NewFileMode();
  // "<what>: <strerror(errno)>".
  static std::string ErrnoText(std::string_view what);
};

#endif  // DESKTOP_MAC_DESKTOP_FILES_FILE_WRITER_H_
