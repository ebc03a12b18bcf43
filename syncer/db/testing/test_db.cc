/*
 * Opens a leveldb database, in memory or in a temporary directory, behind an environment that can
 * inject faults. The factories choose the base environment and path, and the constructor sets the
 * options and opens through Reopen, which tests can call again on the same files. Failures to
 * open, walk or write trip a CHECK instead of being returned.
 */
#include "syncer/db/testing/test_db.h"

#include "leveldb/env.h"
#include "leveldb/helpers/memenv.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/testing/scoped_temp_dir.h"

namespace syncer::testing {

std::unique_ptr<TestDB> TestDB::InMemory() {
  std::unique_ptr<leveldb::Env> mem(leveldb::NewMemEnv(leveldb::Env::Default()));
  return std::unique_ptr<TestDB>(new TestDB(std::move(mem), nullptr, "/mem/db"));
}

std::unique_ptr<TestDB> TestDB::OnDisk() {
  auto dir = std::make_unique<ScopedTempDir>();
  std::string path = dir->path() + "/db";
  // The null environment makes the constructor fall back on leveldb's default one.
  return std::unique_ptr<TestDB>(new TestDB(nullptr, std::move(dir), path));
}

TestDB::TestDB(std::unique_ptr<leveldb::Env> base_env,
               std::unique_ptr<ScopedTempDir> dir, std::string path)
    : base_env_(std::move(base_env)),
      dir_(std::move(dir)),
      env_(std::make_unique<FaultInjectionEnv>(
          base_env_ ? base_env_.get() : leveldb::Env::Default())),
      path_(std::move(path)) {
  options_.set_create_if_missing(true);
  options_.set_max_open_files(20);
  options_.set_bloom_filter_policy(10);
  options_.set_paranoid_checks(true);
  options_.set_env(env_.get());
  Reopen();
}

// The database must go before the environment it writes through.
TestDB::~TestDB() { Close(); }

void TestDB::Close() { db_.reset(); }

void TestDB::Reopen() {
  // Closed first because the environment refuses a second lock on the same directory.
  Close();
  db::DB* opened = nullptr;
  db::Status status =
      db::DB::Open(options_, path_, &opened, db::Type::LEVELDB, nullptr);
  CHECK(status.ok());
  db_.reset(opened);
}

std::map<std::string, std::string> TestDB::Contents() const {
  CHECK(db_ != nullptr);
  std::map<std::string, std::string> contents;
  db::ReadOptions options;
  std::unique_ptr<db::Iterator> it(db_->NewIterator(options));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    contents[it->key().ToString()] = it->value().ToString();
  }
  // The loop also ends on a read error; only the status tells that from the end of the data.
  CHECK(it->status().ok());
  return contents;
}

int64_t TestDB::ScanFileReads() const {
  CHECK(db_ != nullptr);
  const int64_t before = env_->file_reads();
  db::ReadOptions options;
  // Keeps this walk from filling the block cache, which would lower the file reads of later walks.
  options.set_fill_cache(false);
  std::unique_ptr<db::Iterator> it(db_->NewIterator(options));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
  }
  CHECK(it->status().ok());
  return env_->file_reads() - before;
}

void TestDB::Put(const std::string& key, const std::string& value) {
  CHECK(db_ != nullptr);
  db::WriteOptions options;
  CHECK(db_->Put(options, key, value).ok());
}

}  // namespace syncer::testing
