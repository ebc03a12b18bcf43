// An account's object store alone over its leveldb database, for benchmarks
// that time the store without the facade, in a fresh directory that goes
// with it. A store that cannot be opened ends the benchmark (fatal check).
//
// Thread contract: made and destroyed on one thread; the store carries its
// own contract.

#ifndef BENCH_BENCH_STORAGE_H_
#define BENCH_BENCH_STORAGE_H_

#include <memory>
#include <string>

#include "bench/bench_dir.h"
#include "syncer/db/db.h"

namespace syncer {

class Checksum;
class LocalIndexes;
class Presence;
class Storage;

class BenchStorage {
 public:
  // `user_id`'s object store over a database in /tmp/<name>.XXXXXX, opened
  // with the options the facade uses.
  BenchStorage(const std::string& name, const std::string& user_id);
  // Closes the store, then removes its directory.
  ~BenchStorage();

  BenchStorage(const BenchStorage&) = delete;
  BenchStorage& operator=(const BenchStorage&) = delete;

  Storage* storage() const { return storage_.get(); }
  db::DB* db() const { return db_.get(); }

 private:
  BenchDir dir_;
  db::Options options_;  // kept for the database's life: it holds the filter
  std::unique_ptr<db::DB> db_;
  std::unique_ptr<Checksum> checksum_;
  std::unique_ptr<LocalIndexes> local_indexes_;
  std::unique_ptr<Presence> presence_;
  std::unique_ptr<Storage> storage_;
};

}  // namespace syncer

#endif  // BENCH_BENCH_STORAGE_H_
