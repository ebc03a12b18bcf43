// A fresh directory /tmp/<name>.XXXXXX for one benchmark's files, removed
// with everything under it when the object goes. One that cannot be made
// ends the benchmark (fatal check).
//
// Thread contract: made and destroyed on one thread.

#ifndef BENCH_BENCH_DIR_H_
#define BENCH_BENCH_DIR_H_

#include <string>

namespace syncer {

class BenchDir {
 public:
  explicit BenchDir(const std::string& name);
  ~BenchDir();

  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace syncer

#endif  // BENCH_BENCH_DIR_H_
