// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
//
// Thread contract: one owner; not for concurrent use.

#ifndef SYNCER_CORE_BASE_TESTING_SCOPED_TEMP_DIR_H_
#define SYNCER_CORE_BASE_TESTING_SCOPED_TEMP_DIR_H_

#include <string>

namespace syncer::testing {

class ScopedTempDir {
 public:
  // Creating the directory is a test precondition: failure is fatal.
  ScopedTempDir();
  ~ScopedTempDir();

  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace syncer::testing

#endif  // SYNCER_CORE_BASE_TESTING_SCOPED_TEMP_DIR_H_
