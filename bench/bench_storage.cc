/*
 * Opens a leveldb database in the benchmark's directory and builds the helpers that Storage is
 * handed as raw pointers.
 */
#include "bench/bench_storage.h"

#include "rollouts.pb.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/presence.h"
#include "syncer/core/store/storage.h"

namespace syncer {

BenchStorage::BenchStorage(const std::string& name, const std::string& user_id)
    : dir_(name) {
  // The directory is always new, so opening has to create the database.
  options_.set_create_if_missing(true);
  options_.set_bloom_filter_policy(10);
  options_.set_max_open_files(20);
  db::DB* db = nullptr;
  CHECK(
      db::DB::Open(options_, dir_.path() + "/db", &db, db::Type::LEVELDB).ok());
  db_.reset(db);
  checksum_ = std::make_unique<Checksum>(db_.get());
  local_indexes_ =
      std::make_unique<LocalIndexes>(user_id, proto::rollouts::RolloutState());
  presence_ = std::make_unique<Presence>(user_id);
  storage_ = std::make_unique<Storage>(db_.get(), checksum_.get(),
                                       local_indexes_.get(), presence_.get());
}

BenchStorage::~BenchStorage() {
  // Storage goes before the database and helpers it points to. dir_, declared first, is destroyed
  // last, after the database has closed its files.
  storage_.reset();
  db_.reset();
}

}  // namespace syncer
