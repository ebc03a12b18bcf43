/*
 * Creates a uniquely named directory with mkdtemp and deletes its whole tree on destruction.
 */
#include "syncer/core/base/testing/scoped_temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <vector>

#include "syncer/core/base/log.h"

namespace syncer::testing {

ScopedTempDir::ScopedTempDir() {
  const char* tmp = getenv("TMPDIR");
  std::string base = (tmp != nullptr && tmp[0] != '\0') ? tmp : "/tmp";
  std::string pattern = base + "/drux_store_test.XXXXXX";
  // mkdtemp rewrites the trailing X characters in place, so it needs a writable, NUL-terminated
  // copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  CHECK(mkdtemp(buffer.data()) != nullptr);
  path_ = buffer.data();
}

ScopedTempDir::~ScopedTempDir() {
  // Receives filesystem errors that would otherwise be thrown from the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace syncer::testing
