// Databases for the object store's tests.
//
// A TestDB is a real leveldb database opened through the wrapper with the
// options the store facade uses (Bloom filter of 10 bits per key, at most 20
// open files, created when missing), either on leveldb's in-memory environment
// or in a temporary directory. Both go through a FaultInjectionEnv, so any
// test can make the next writes fail or the disk look full. MemDBTest and
// DiskDBTest are the matching gtest fixtures.
//
// Thread contract: the DB itself may be used from several threads, as any
// db::DB; the TestDB (open, close, reopen) belongs to the test's thread.

#ifndef SYNCER_DB_TESTING_TEST_DB_H_
#define SYNCER_DB_TESTING_TEST_DB_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "syncer/db/db.h"
#include "syncer/db/testing/fault_injection_env.h"

namespace leveldb {
class Env;
}

namespace syncer::testing {

class ScopedTempDir;

class TestDB {
 public:
  // An open, empty database in memory.
  static std::unique_ptr<TestDB> InMemory();
  // An open, empty database in a new temporary directory, removed with it.
  static std::unique_ptr<TestDB> OnDisk();

  ~TestDB();

  TestDB(const TestDB&) = delete;
  TestDB& operator=(const TestDB&) = delete;

  // Null while closed.
  db::DB* db() const { return db_.get(); }
  FaultInjectionEnv* env() const { return env_.get(); }
  const db::Options& options() const { return options_; }
  const std::string& path() const { return path_; }

  void Close();
  // Closes and opens the same database again; a failed open is fatal.
  void Reopen();

  // Moves every record from memory into table files (by reopening), so that
  // later reads reach the files and the environment's read faults.
  void FlushToTables() { Reopen(); }
  // Reads every record once, as whole-database walks do (snapshot, fill cache
  // off), and answers how many file reads that took; fatal on a read error.
  int64_t ScanFileReads() const;

  // Every record, in key order. Requires an open database.
  std::map<std::string, std::string> Contents() const;
  // Writes one record; a failed write is fatal (use the DB for failure tests).
  void Put(const std::string& key, const std::string& value);

 private:
  TestDB(std::unique_ptr<leveldb::Env> base_env,
         std::unique_ptr<ScopedTempDir> dir, std::string path);

  std::unique_ptr<leveldb::Env> base_env_;  // the in-memory env, or null
  std::unique_ptr<ScopedTempDir> dir_;      // the directory on disk, or null
  std::unique_ptr<FaultInjectionEnv> env_;
  db::Options options_;
  std::string path_;
  std::unique_ptr<db::DB> db_;
};

// A fixture with one in-memory database, open for each test.
class MemDBTest : public ::testing::Test {
 protected:
  void SetUp() override { test_db_ = TestDB::InMemory(); }

  db::DB* db() const { return test_db_->db(); }
  FaultInjectionEnv* env() const { return test_db_->env(); }

  std::unique_ptr<TestDB> test_db_;
};

// A fixture with one database in a temporary directory, open for each test.
class DiskDBTest : public ::testing::Test {
 protected:
  void SetUp() override { test_db_ = TestDB::OnDisk(); }

  db::DB* db() const { return test_db_->db(); }
  FaultInjectionEnv* env() const { return test_db_->env(); }

  std::unique_ptr<TestDB> test_db_;
};

}  // namespace syncer::testing

#endif  // SYNCER_DB_TESTING_TEST_DB_H_
