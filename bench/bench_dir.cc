/*
 * Has mkdtemp create a uniquely named directory and keeps its path for the recursive removal.
 */
#include "bench/bench_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <vector>

#include "syncer/core/base/log.h"

namespace syncer {

BenchDir::BenchDir(const std::string& name) {
  const std::string pattern = "/tmp/" + name + ".XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy.
  path.push_back('\0');
  CHECK(mkdtemp(path.data()) != nullptr);
  path_ = path.data();
}

BenchDir::~BenchDir() { std::filesystem::remove_all(path_); }

}  // namespace syncer
