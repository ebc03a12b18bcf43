// An account store for benchmarks, opened through its facade and initialised
// as the engine's owner does, in a fresh directory that goes with it. A store
// that cannot be opened ends the benchmark (fatal check).
//
// Thread contract: made and destroyed on one thread; the store carries its
// own contract.

#ifndef BENCH_BENCH_STORE_H_
#define BENCH_BENCH_STORE_H_

#include <memory>
#include <string>

#include "bench/bench_dir.h"

namespace syncer {

class Database;
class Payload;

// Writes `payload` into `database` as one partial sync answer and empties
// it; a refused answer ends the benchmark.
void ApplySyncAnswer(Database* database, Payload* payload);

class BenchStore {
 public:
  // Opens `user_id`'s store in /tmp/<name>.XXXXXX for the servers at
  // `api_url`: created, not wiped, not migrated.
  BenchStore(const std::string& name, const std::string& user_id,
             const std::string& api_url);
  // Closes the store, then removes its directory.
  ~BenchStore();

  BenchStore(const BenchStore&) = delete;
  BenchStore& operator=(const BenchStore&) = delete;

  // Null once closed.
  Database* database() const { return database_.get(); }
  const std::string& dir() const { return dir_.path(); }

  // Closes the store and keeps its directory, for a benchmark that opens it
  // again itself.
  void Close();

 private:
  BenchDir dir_;
  std::unique_ptr<Database> database_;
};

}  // namespace syncer

#endif  // BENCH_BENCH_STORE_H_
